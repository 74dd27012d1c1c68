#include "digest.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

#include "kd_common/md5.h"

namespace vela_publish {

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::string Hex(const unsigned char* bytes, size_t count) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < count; ++i) {
    hex += kHex[bytes[i] >> 4];
    hex += kHex[bytes[i] & 0x0f];
  }
  return hex;
}

}  // namespace

bool DigestFile(const std::string& path, FileDigest& digest) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  kd_common::XMD5 md5;
  md5.Reset();  // the constructor leaves the state empty
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> sha256(EVP_MD_CTX_new());
  if (!sha256 || EVP_DigestInit_ex(sha256.get(), EVP_sha256(), nullptr) != 1) return false;
  std::vector<char> buffer(1 << 16);
  uint64_t total = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    md5.Update(buffer.data(), static_cast<size_t>(got));
    if (EVP_DigestUpdate(sha256.get(), buffer.data(), static_cast<size_t>(got)) != 1) return false;
    total += static_cast<uint64_t>(got);
  }
  if (in.bad()) return false;
  md5.Finish();
  unsigned char sha[EVP_MAX_MD_SIZE];
  unsigned int sha_size = 0;
  if (EVP_DigestFinal_ex(sha256.get(), sha, &sha_size) != 1 || sha_size != 32) return false;
  digest.size = total;
  digest.md5 = Hex(md5.Digest(), 16);
  digest.sha256 = Hex(sha, sha_size);
  return true;
}

}  // namespace vela_publish
