#include "signing_key.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "kd_common/os/file_io.h"
#include "kd_common/release/envelope.h"

namespace vela_publish {

namespace {

namespace release = kd_common::release;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// An encrypted key would otherwise make OpenSSL ask for a pass phrase on the terminal; it is
// refused instead, as a tool run from scripts must not wait for input.
int NoPassphrase(char*, int, int, void*) { return -1; }

// Holds the key file's bytes and wipes them when it goes.
struct WipedText {
  std::string text;
  ~WipedText() {
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  }
};

}  // namespace

void SigningKey::PkeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

SigningKey::SigningKey() = default;
SigningKey::~SigningKey() = default;

bool SigningKey::Load(const std::string& path, std::string& error) {
  key_.reset();
  raw_public_key_.clear();
  WipedText file;
  // One byte over the bound tells a file at the bound from a bigger one.
  const auto status = kd_common::os::read_file(path, kKeyFileLimit + 1, &file.text);
  if (status != kd_common::os::ReadStatus::kOk) {
    error = "cannot read the key file " + path;
    return false;
  }
  if (file.text.size() > kKeyFileLimit) {
    error = "the key file " + path + " is over " + std::to_string(kKeyFileLimit / 1024) +
            " KiB: no PEM key";
    return false;
  }
  std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(file.text.data(), static_cast<int>(file.text.size())));
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr) : nullptr);
  ERR_clear_error();
  if (!key) {
    error = "the key file " + path + " holds no unencrypted PEM private key";
    return false;
  }
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    error = "the key in " + path + " is no Ed25519 key (make one with: openssl genpkey " +
            "-algorithm ed25519)";
    return false;
  }
  std::string raw(release::kPublicKeySize, '\0');
  size_t raw_size = raw.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(&raw[0]),
                                  &raw_size) != 1 ||
      raw_size != release::kPublicKeySize) {
    ERR_clear_error();
    error = "cannot take the public key from " + path;
    return false;
  }
  key_ = std::move(key);
  raw_public_key_ = raw;
  return true;
}

bool SigningKey::Sign(const std::string& message, std::string& signature) const {
  if (!key_) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  signature.assign(release::kSignatureSize, '\0');
  size_t size = signature.size();
  // Ed25519 signs the message itself: no digest is named.
  const bool ok =
      ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) == 1 &&
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(&signature[0]), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1 &&
      size == release::kSignatureSize;
  if (!ok) {
    ERR_clear_error();
    signature.clear();
  }
  return ok;
}

std::string ReleaseKeysLine(const SigningKey& key) {
  return "ReleaseKeys=" + release::base64_encode(key.raw_public_key());
}

}  // namespace vela_publish
