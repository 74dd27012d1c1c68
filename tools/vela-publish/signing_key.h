// The publisher's Ed25519 release key: loaded from a PEM file, it signs and names its public
// half. The private key stays in this object: nothing here writes or prints it.
#pragma once

#include <memory>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

namespace vela_publish {

// A key file bigger than this is no PEM key of ours and is not read further.
constexpr size_t kKeyFileLimit = 64 * 1024;

class SigningKey {
 public:
  SigningKey();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  // Reads an unencrypted PEM private key (as `openssl genpkey -algorithm ed25519` writes it).
  // False, with a reason that holds no key material, for a file that is missing, too big, no
  // PEM private key, encrypted, or a key of another algorithm.
  bool Load(const std::string& path, std::string& error);

  // The 32-byte raw public key; empty before Load succeeded.
  const std::string& raw_public_key() const { return raw_public_key_; }
  // Ed25519 over message into signature (64 bytes); false when no key is loaded or OpenSSL fails.
  bool Sign(const std::string& message, std::string& signature) const;

 private:
  struct PkeyFree {
    void operator()(EVP_PKEY* key) const;
  };
  std::unique_ptr<EVP_PKEY, PkeyFree> key_;
  std::string raw_public_key_;
};

// The settings line an installation needs to trust this key: "ReleaseKeys=<base64>".
std::string ReleaseKeysLine(const SigningKey& key);

}  // namespace vela_publish
