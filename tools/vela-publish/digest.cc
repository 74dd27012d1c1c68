/*
 * Computes MD5 and SHA-256 side by side over the same bytes, so a file is read only once.
 * DigestFile feeds 64 KiB blocks to StreamDigest::Update and then calls Finish, which turns both
 * results into hex. An OpenSSL failure clears State's ok flag for good, so later calls report it
 * too.
 */
#include "digest.h"

#include <openssl/evp.h>

#include <fstream>
#include <vector>

#include "kd_common/md5.h"

namespace vela_publish {

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The high half of each byte comes first: 0xAF becomes "af".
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

struct StreamDigest::State {
  kd_common::XMD5 md5;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> sha256{EVP_MD_CTX_new()};
  bool ok = false;
  uint64_t total = 0;
};

StreamDigest::StreamDigest() : state_(new State) {
  state_->md5.Reset();  // the constructor leaves the state empty
  state_->ok = state_->sha256 &&
               EVP_DigestInit_ex(state_->sha256.get(), EVP_sha256(), nullptr) == 1;
}

// Defined here because unique_ptr can delete State only where the type is complete.
StreamDigest::~StreamDigest() = default;

bool StreamDigest::Update(const char* data, size_t size) {
  state_->md5.Update(data, size);
  state_->ok = state_->ok && EVP_DigestUpdate(state_->sha256.get(), data, size) == 1;
  state_->total += size;
  return state_->ok;
}

bool StreamDigest::Finish(FileDigest& digest) {
  if (!state_->ok) return false;
  state_->md5.Finish();
  unsigned char sha[EVP_MAX_MD_SIZE];
  unsigned int sha_size = 0;
  if (EVP_DigestFinal_ex(state_->sha256.get(), sha, &sha_size) != 1 || sha_size != 32) {
    return false;
  }
  // The caller's digest is written only once SHA-256 has succeeded, so a failure leaves it
  // untouched.
  digest.size = state_->total;
  digest.md5 = Hex(state_->md5.Digest(), 16);
  digest.sha256 = Hex(sha, sha_size);
  return true;
}

bool DigestFile(const std::string& path, FileDigest& digest) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  StreamDigest stream;
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    // A short last read sets the stream's fail state but still counts its bytes: a file of 100000
    // bytes gives 65536, then 34464, and both are hashed before the loop ends.
    if (got <= 0) break;
    if (!stream.Update(buffer.data(), static_cast<size_t>(got))) return false;
  }
  return !in.bad() && stream.Finish(digest);
}

}  // namespace vela_publish
