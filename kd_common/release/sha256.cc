/*
 * Makes SHA-256 digests through OpenSSL's EVP interface, in one call for bytes in memory and piece
 * by piece for a file, whose size therefore does not matter to memory use. Both ways end in the
 * same hex conversion. A failure comes back as an empty string, so a caller has to test for that
 * before comparing two results.
 */
#include "kd_common/release/sha256.h"

#include <openssl/evp.h>

#include <memory>

#include "kd_common/os/file_stream.h"
#include "kd_common/text.h"

namespace kd_common {
namespace {

constexpr size_t kDigestSize = 32;
constexpr size_t kReadSize = size_t{1} << 20;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::string Hex(const unsigned char* digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex(2 * kDigestSize, '0');
  for (size_t i = 0; i < kDigestSize; ++i) {
    // High half first: the byte 0xA7 becomes 'a', then '7'.
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  return hex;
}

// Feeds read(buffer, size) into SHA-256 until it gives 0; "" when it gives a negative count.
template <typename Read>
std::string Digest(Read read, unsigned char* buffer, size_t size) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::string();
  for (;;) {
    const int64_t n = read(buffer, size);
    // A read error midway drops the partial state, so a truncated file never passes for a whole
    // one.
    if (n < 0) return std::string();
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(n)) != 1) return std::string();
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &digest_size) != 1 || digest_size != kDigestSize)
    return std::string();
  return Hex(digest);
}

}  // namespace

std::string sha256_hex(const void* bytes, size_t count) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_Digest(bytes, count, digest, &digest_size, EVP_sha256(), nullptr) != 1 ||
      digest_size != kDigestSize)
    return std::string();
  return Hex(digest);
}

std::string file_sha256_hex(const std::wstring& path) {
  try {
    os::FileStream file;
    if (!file.Open(wide_to_ansi(path), true)) return std::string();
    // One 1 MiB buffer per thread, made at its first call and reused; threads hashing at once do
    // not share it.
    thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadSize]);
    return Digest([&file](unsigned char* to, size_t size) { return file.Read(to, size); },
                  buffer.get(), kReadSize);
  } catch (...) {
    return std::string();
  }
}

}  // namespace kd_common
