// SHA-256 in the lower-case hexadecimal form that signed releases carry.
#pragma once

#include <cstddef>
#include <string>

namespace kd_common {

// 64 lower-case hex digits of the bytes' SHA-256; "" when the digest cannot be made.
std::string sha256_hex(const void* bytes, size_t count);
inline std::string sha256_hex(const std::string& bytes) {
  return sha256_hex(bytes.data(), bytes.size());
}
// The same of a whole file, streamed; "" when it cannot be read.
std::string file_sha256_hex(const std::wstring& path);

}  // namespace kd_common
