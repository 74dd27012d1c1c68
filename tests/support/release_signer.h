// An Ed25519 release key made for one test, and signature files signed with it the way a
// publisher signs them, built here from OpenSSL and JSON alone (not from the launcher's code).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

namespace vela_test {

class TestReleaseKey {
 public:
  TestReleaseKey();  // a fresh key
  // The line value an installation lists in [Service] ReleaseKeys.
  std::string PublicKeyBase64() const;
  // The private key as `openssl genpkey -algorithm ed25519` writes it; false when not written.
  bool WritePem(const std::string& path) const;
  // The signature file for the payload's bytes.
  std::string Envelope(const std::string& payload) const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

// A release payload for the list's bytes.
std::string ReleasePayload(const std::string& list, int64_t version, int64_t serial,
                           int64_t expires);
// Now, in seconds since 1970 UTC, plus days.
int64_t SecondsFromNow(int64_t days);

}  // namespace vela_test
