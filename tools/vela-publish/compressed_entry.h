// One package entry deflated ahead of its turn in the archive: kept in memory while the
// publication's memory budget lasts, in an unnamed temp file beyond it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace vela_publish {

class CompressedEntry {
 public:
  CompressedEntry() = default;
  ~CompressedEntry();
  CompressedEntry(const CompressedEntry&) = delete;
  CompressedEntry& operator=(const CompressedEntry&) = delete;

  // Feeds the entry's next source bytes (raw deflate, zlib's default level, the same settings
  // whatever the thread: the bytes depend on the input alone).
  bool Write(const char* data, size_t size);
  // After the last Write.
  bool Finish();

  uint32_t crc() const { return crc_; }
  uint64_t source_size() const { return source_size_; }
  // zlib's guess that the source is text, which the archive notes as other ZIP writers do.
  bool text() const { return text_; }
  // Hands the deflated bytes to sink piece by piece, then frees them; false when the sink
  // refuses a piece or a spilled piece cannot be read back.
  bool Drain(const std::function<bool(const char*, size_t)>& sink);

 private:
  bool Deflate(int flush);
  bool Keep(const char* data, size_t size);
  void Release();

  z_stream stream_{};
  bool started_ = false;
  uint32_t crc_ = 0;
  uint64_t source_size_ = 0;
  bool text_ = false;
  std::string memory_;
  std::FILE* spill_ = nullptr;
};

}  // namespace vela_publish
