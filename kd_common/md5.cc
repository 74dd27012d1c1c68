#include "kd_common/md5.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kd_common/file_helper.h"
#include "kd_common/os/file_stream.h"
#include "kd_common/text.h"

namespace kd_common {
namespace {

constexpr size_t kDigestSize = 16;
constexpr size_t kBlockSize = 64;
constexpr char kLowerHexDigits[] = "0123456789abcdef";
// The streamed digest reads the OS in large chunks and digests each chunk whole (the digest does
// not depend on how its input is split; fewer calls cost less).
constexpr size_t kStreamReadSize = size_t{1} << 20;

// Sine-derived additive constants and per-step rotations of RFC 1321, step by step.
constexpr uint32_t kSineTable[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};
constexpr int kRotations[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

inline uint32_t RotateLeft(uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

inline uint32_t LoadLittleEndian32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void StoreLittleEndian32(uint32_t value, unsigned char* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::string LowerHex(const unsigned char* bytes, size_t count) {
  std::string hex;
  hex.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    hex.push_back(kLowerHexDigits[bytes[i] >> 4]);
    hex.push_back(kLowerHexDigits[bytes[i] & 0x0F]);
  }
  return hex;
}

// Reads up to count bytes from the start of the file into one buffer; "" on any failure.
std::wstring FileHeadMd5(const std::wstring& path, uint64_t limit) {
  os::FileStream file;
  if (!file.Open(wide_to_ansi(path), false)) return std::wstring();
  const int64_t size = file.Size();
  if (size < 0) return std::wstring();
  const uint64_t count = std::min(static_cast<uint64_t>(size), limit);
  if (count > SIZE_MAX) return std::wstring();
  std::vector<unsigned char> buffer(static_cast<size_t>(count));
  size_t filled = 0;
  while (filled < buffer.size()) {
    const int64_t n = file.Read(buffer.data() + filled, buffer.size() - filled);
    if (n < 0) return std::wstring();
    if (n == 0) break;  // the file shrank meanwhile: digest what is there
    filled += static_cast<size_t>(n);
  }
  XMD5 md5;
  md5.Reset();
  md5.Update(buffer.data(), filled);
  md5.Finish();
  return utf8_to_wide(LowerHex(md5.Digest(), kDigestSize));
}

struct EvpMdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

XMD5::XMD5() : state_{}, buffer_{}, length_(0), digest_{} {}

XMD5::~XMD5() = default;

void XMD5::Reset() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  length_ = 0;
  std::memset(buffer_, 0, sizeof(buffer_));
  std::memset(digest_, 0, sizeof(digest_));
}

void XMD5::Update(const void* bytes, size_t count) {
  if (bytes == nullptr || count == 0) return;
  const auto* input = static_cast<const unsigned char*>(bytes);
  size_t buffered = static_cast<size_t>(length_ % kBlockSize);
  length_ += count;
  if (buffered > 0) {
    const size_t take = std::min(count, kBlockSize - buffered);
    std::memcpy(buffer_ + buffered, input, take);
    input += take;
    count -= take;
    buffered += take;
    if (buffered < kBlockSize) return;
    Transform(buffer_);
  }
  for (; count >= kBlockSize; input += kBlockSize, count -= kBlockSize) Transform(input);
  if (count > 0) std::memcpy(buffer_, input, count);
}

void XMD5::Finish() {
  // The bit length wraps modulo 2^64, as RFC 1321 appends it.
  const uint64_t bit_length = length_ * 8;
  unsigned char tail[kBlockSize + 8] = {0x80};
  const size_t buffered = static_cast<size_t>(length_ % kBlockSize);
  // Pad with 0x80 and zeros up to 56 bytes into a block, then the 8 length bytes.
  const size_t pad = buffered < 56 ? 56 - buffered : 120 - buffered;
  for (size_t i = 0; i < 8; ++i) tail[pad + i] = static_cast<unsigned char>(bit_length >> (8 * i));
  const uint64_t message_length = length_;
  Update(tail, pad + 8);
  length_ = message_length;
  for (size_t i = 0; i < 4; ++i) StoreLittleEndian32(state_[i], digest_ + 4 * i);
}

void XMD5::Transform(const unsigned char block[64]) {
  uint32_t words[16];
  for (int i = 0; i < 16; ++i) words[i] = LoadLittleEndian32(block + 4 * i);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int step = 0; step < 64; ++step) {
    const int round = step / 16;
    uint32_t mixed;
    int word;
    switch (round) {
      case 0:
        mixed = (b & c) | (~b & d);
        word = step;
        break;
      case 1:
        mixed = (d & b) | (~d & c);
        word = (5 * step + 1) % 16;
        break;
      case 2:
        mixed = b ^ c ^ d;
        word = (3 * step + 5) % 16;
        break;
      default:
        mixed = c ^ (b | ~d);
        word = (7 * step) % 16;
        break;
    }
    const uint32_t sum = a + mixed + kSineTable[step] + words[word];
    a = d;
    d = c;
    c = b;
    b += RotateLeft(sum, kRotations[round][step % 4]);
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

bool md5_buffer_hex(char* out, const void* bytes, size_t count) {
  if (out == nullptr || bytes == nullptr || count == 0) return false;
  XMD5 md5;
  md5.Reset();
  md5.Update(bytes, count);
  md5.Finish();
  hex_encode(out, 2 * kDigestSize, md5.Digest(), kDigestSize);
  return true;
}

std::string md5_text_hex(const char* text) {
  if (text == nullptr) return std::string();
  XMD5 md5;
  md5.Reset();
  md5.Update(text, std::strlen(text));
  md5.Finish();
  char hex[2 * kDigestSize];
  hex_encode(hex, sizeof(hex), md5.Digest(), kDigestSize);
  return std::string(hex, sizeof(hex));
}

std::wstring file_md5(const std::wstring& path, uint64_t limit) {
  if (path.size() <= 3) return std::wstring();
  try {
    std::wstring digest = FileHeadMd5(path, limit);
    if (digest.empty()) {
      // Mirrors the second attempt with 32-bit file-system redirection off.
      Wow64FsRedirection redirection;
      redirection.Disable();
      digest = FileHeadMd5(path, limit);
      redirection.Revert();
    }
    return digest;
  } catch (...) {  // a buffer too large to allocate
    return std::wstring();
  }
}

namespace {

// MD5 fetched from the provider once: EVP_md5() makes every initialisation look it up again,
// which costs more than digesting a small file. Never freed; it lives as long as the process.
const EVP_MD* Md5() {
  static const EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md5;
}

}  // namespace

bool file_md5_digest(const std::wstring& path, unsigned char out[16]) {
  try {
    os::FileStream file;
    if (!file.Open(wide_to_ansi(path), true)) return false;
    std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || Md5() == nullptr || EVP_DigestInit_ex(ctx.get(), Md5(), nullptr) != 1)
      return false;
    // One buffer per thread for all its files: a list names thousands of small files, and a
    // fresh megabyte for each costs a mapping and its page faults.
    thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[kStreamReadSize]);
    for (;;) {
      const int64_t n = file.Read(buffer.get(), kStreamReadSize);
      if (n < 0) return false;
      if (n == 0) break;
      if (EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<size_t>(n)) != 1) return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &digest_size) != 1 || digest_size != kDigestSize)
      return false;
    std::memcpy(out, digest, kDigestSize);
    return true;
  } catch (...) {
    return false;
  }
}

std::wstring file_md5_stream(const std::wstring& path) {
  unsigned char digest[kDigestSize];
  if (!file_md5_digest(path, digest)) return std::wstring();
  char hex[2 * kDigestSize];
  hex_encode(hex, sizeof(hex), digest, kDigestSize);
  return utf8_to_wide(std::string(hex, sizeof(hex)));
}

}  // namespace kd_common
