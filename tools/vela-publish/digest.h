// Size, MD5 and SHA-256 of a file, read once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vela_publish {

struct FileDigest {
  uint64_t size = 0;
  std::string md5;     // 32 lower-case hex digits
  std::string sha256;  // 64 lower-case hex digits
};

// MD5 and SHA-256 of bytes given piece by piece.
class StreamDigest {
 public:
  StreamDigest();
  ~StreamDigest();
  StreamDigest(const StreamDigest&) = delete;
  StreamDigest& operator=(const StreamDigest&) = delete;
  bool Update(const char* data, size_t size);
  // Once, after the last Update.
  bool Finish(FileDigest& digest);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// False when the file cannot be read or a digest cannot be made.
bool DigestFile(const std::string& path, FileDigest& digest);

}  // namespace vela_publish
