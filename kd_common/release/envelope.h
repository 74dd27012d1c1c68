// Signed releases: the DSSE envelope beside an update list, its Ed25519 signatures and the
// release payload they sign. The launcher checks them; the publisher makes them with the same
// encodings.
//
// The envelope is JSON: {"payloadType": T, "payload": base64(P), "signatures": [{"keyid": K,
// "sig": base64(S)}]}, where S is Ed25519 over the pre-authentication encoding of T and P, and K
// the lower-case hex SHA-256 of the 32-byte raw public key. The payload is JSON: {"list_sha256",
// "version", "serial", "expires"}; unknown members are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kd_common::release {

constexpr char kPayloadType[] = "application/vnd.vela.release+json";
// The signature file is fetched with this bound; one bigger is no envelope of ours.
constexpr size_t kEnvelopeLimit = 64 * 1024;
// More signatures than this in one envelope are refused rather than each tried.
constexpr size_t kMaxSignatures = 16;
constexpr size_t kPublicKeySize = 32;
constexpr size_t kSignatureSize = 64;
// The signature file's address: the list's with ".sig" appended.
constexpr char kSignatureSuffix[] = ".sig";

// Standard Base64 with padding, one line.
std::string base64_encode(const std::string& bytes);
// DSSE's pre-authentication encoding: "DSSEv1 <len(type)> <type> <len(payload)> <payload>".
std::string pre_auth_encoding(const std::string& type, const std::string& payload);
// Lower-case hex SHA-256 of a raw public key.
std::string key_id(const std::string& raw_public_key);
// Ed25519 over message with a raw 32-byte public key; false for any key or signature of the
// wrong length.
bool verify_ed25519(const std::string& raw_public_key, const std::string& message,
                    const std::string& signature);

// The keys of a setting: base64 raw Ed25519 public keys separated by commas (spaces around
// each ignored). False, with the reason, when one is not 32 bytes of base64; empty text gives
// no keys and true.
bool parse_public_keys(const std::string& setting, std::vector<std::string>* raw_keys,
                       std::string* error);

struct Signature {
  std::string keyid;
  std::string sig;  // raw bytes, decoded
};

struct Envelope {
  std::string payload_type;
  std::string payload;  // raw bytes, decoded
  std::vector<Signature> signatures;
};

// False, with the reason, for text that is no envelope: no JSON object, a member missing or of
// another type, base64 that is not standard and padded, no signature or more than
// kMaxSignatures. Lengths of keys and signatures are the checker's.
bool parse_envelope(const std::string& text, Envelope* out, std::string* error);
// The envelope as the publisher writes it (JSON, one line and a line feed).
std::string write_envelope(const Envelope& envelope);

struct Payload {
  std::string list_sha256;  // lower-case hex
  int64_t version = 0;
  int64_t serial = 0;
  int64_t expires = 0;  // seconds since 1970-01-01 UTC
};

// False, with the reason, for a payload that is no JSON object or lacks a member of the right
// type: list_sha256 of 64 hex digits, integer version and serial, an RFC 3339 expires.
bool parse_payload(const std::string& text, Payload* out, std::string* error);
// {"list_sha256":…,"version":…,"serial":…,"expires":"…Z"} as the publisher writes it.
std::string write_payload(const Payload& payload);

// RFC 3339 date-time ("2027-01-31T00:00:00Z", fractions and offsets allowed) as seconds since
// 1970-01-01 UTC; false for anything else.
bool parse_rfc3339(const std::string& text, int64_t* seconds);
// Seconds since 1970 as "YYYY-MM-DDTHH:MM:SSZ".
std::string format_rfc3339(int64_t seconds);

// Why a list was refused; kAccepted when it was not.
enum class Verdict {
  kAccepted,
  kNoSignatureFile,   // the signature file could not be fetched
  kMalformed,         // the signature file is no envelope, or its payload no release payload
  kWrongPayloadType,  // the envelope signs something else
  kNoValidSignature,  // no signature verifies with a listed key
  kListDigest,        // the payload names another list
  kVersion,           // the payload's version is not the one offered
  kExpired,           // the payload's expiry has passed
  kRollback,          // the payload's serial is below the highest accepted
};
// One line for the log: which check refused the list.
const char* verdict_text(Verdict verdict);

struct Expectation {
  std::vector<std::string> keys;  // raw public keys
  int64_t version = -1;           // the offered version; below 0: not checked
  int64_t now = 0;                // seconds since 1970 UTC
  int64_t min_serial = 0;         // the highest serial accepted before
};

// Checks the envelope text against the list's bytes as served. On kAccepted, payload holds what
// was signed; detail says more about a refusal (never key material or list text).
Verdict check_release(const std::string& list, const std::string& envelope_text,
                      const Expectation& expected, Payload* payload, std::string* detail);

}  // namespace kd_common::release
