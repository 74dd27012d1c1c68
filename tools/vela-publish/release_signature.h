// The signature file beside a signed update list: a DSSE envelope over the release payload
// (the list's SHA-256, the version, the serial, the expiry), signed with the publisher's key.
#pragma once

#include <cstdint>
#include <string>

#include "signing_key.h"

namespace vela_publish {

struct ReleaseClaims {
  int64_t version = 0;  // the version the version answer offers
  int64_t serial = 0;
  int64_t expires = 0;  // seconds since 1970 UTC
};

// The envelope text for the list's bytes exactly as written. False, with a reason, when the
// key cannot sign.
bool SignRelease(const SigningKey& key, const std::string& list, const ReleaseClaims& claims,
                 std::string& envelope, std::string& error);

}  // namespace vela_publish
