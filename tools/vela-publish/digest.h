// Size, MD5 and SHA-256 of a file, read once.
#pragma once

#include <cstdint>
#include <string>

namespace vela_publish {

struct FileDigest {
  uint64_t size = 0;
  std::string md5;     // 32 lower-case hex digits
  std::string sha256;  // 64 lower-case hex digits
};

// False when the file cannot be read or a digest cannot be made.
bool DigestFile(const std::string& path, FileDigest& digest);

}  // namespace vela_publish
