// MD5 (RFC 1321) and the hexadecimal digest forms the launcher's callers expect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kd_common {

class XMD5 {
 public:
  XMD5();
  virtual ~XMD5();
  XMD5(const XMD5&) = delete;
  XMD5& operator=(const XMD5&) = delete;

  void Reset();
  void Update(const void* bytes, size_t count);
  void Finish();
  const unsigned char* Digest() const { return digest_; }

 private:
  void Transform(const unsigned char block[64]);

  uint32_t state_[4];
  unsigned char buffer_[64];
  uint64_t length_;  // bytes digested so far
  unsigned char digest_[16];
};

// Writes 32 upper-case hex digits to out; false (nothing written) when out, bytes or count is 0.
bool md5_buffer_hex(char* out, const void* bytes, size_t count);
// Upper-case hex digest of the text's bytes up to its zero byte.
std::string md5_text_hex(const char* text);
// Lower-case hex digest of the first min(size, limit) bytes; "" when the file cannot be read.
std::wstring file_md5(const std::wstring& path, uint64_t limit);
// Upper-case hex digest of the whole file, streamed; "" when it cannot be opened.
std::wstring file_md5_stream(const std::wstring& path);
// The same digest as 16 bytes into out; false when the file cannot be read.
bool file_md5_digest(const std::wstring& path, unsigned char out[16]);

}  // namespace kd_common
