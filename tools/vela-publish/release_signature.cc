/*
 * Binds an update list to its claims in one signed text. The list enters only as its hash, which
 * is serialized with the claims into the payload, and the signature covers payload type and
 * payload together.
 */
#include "release_signature.h"

#include "kd_common/release/envelope.h"
#include "kd_common/release/sha256.h"

namespace vela_publish {

namespace release = kd_common::release;

bool SignRelease(const SigningKey& key, const std::string& list, const ReleaseClaims& claims,
                 std::string& envelope, std::string& error) {
  release::Payload payload;
  payload.list_sha256 = kd_common::sha256_hex(list);
  payload.version = claims.version;
  payload.serial = claims.serial;
  payload.expires = claims.expires;
  release::Envelope signed_release;
  signed_release.payload_type = release::kPayloadType;
  signed_release.payload = release::write_payload(payload);
  release::Signature signature;
  signature.keyid = release::key_id(key.raw_public_key());
  // Sign runs last, once hash and key id are known to exist; on failure envelope is left
  // untouched.
  if (payload.list_sha256.empty() || signature.keyid.empty() ||
      !key.Sign(release::pre_auth_encoding(signed_release.payload_type, signed_release.payload),
                signature.sig)) {
    error = "cannot sign the release";
    return false;
  }
  signed_release.signatures.push_back(signature);
  envelope = release::write_envelope(signed_release);
  return true;
}

}  // namespace vela_publish
