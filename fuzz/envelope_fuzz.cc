// Feeds arbitrary text as the signature file of a fixed list, checked with one fixed release
// key: parse_envelope and check_release must never crash, what parses writes back to the same
// envelope, and a list is accepted only when all its conditions hold.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kd_common/release/envelope.h"
#include "kd_common/release/sha256.h"

namespace {

namespace release = kd_common::release;
using fuzz::Check;

// The public half of the key whose seed is 32 bytes of 'F' (the seeds in fuzz/corpus/envelope
// are signed with it), and the list they sign.
constexpr char kKeyHex[] = "ee93a4f66f8d16b819bb9beb9ffccdfcdc1412e87fee6a324c2a99a1e0e67148";
constexpr char kList[] =
    "<List><Product Version=\"7\"><F><URL>http://127.0.0.1/p.zip</URL></F></Product></List>\n";
constexpr int64_t kVersion = 7;
constexpr int64_t kNow = 1780272000;  // 2026-06-01T00:00:00Z
constexpr int64_t kMinSerial = 4;

std::string FromHex(const char* hex) {
  std::string bytes;
  for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2)
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return bytes;
}

const release::Expectation& Expected() {
  static const release::Expectation expected = [] {
    release::Expectation e;
    e.keys = {FromHex(kKeyHex)};
    e.version = kVersion;
    e.now = kNow;
    e.min_serial = kMinSerial;
    return e;
  }();
  return expected;
}

// The JSON writer replaces text that is no UTF-8, so only ASCII texts are compared whole; the
// Base64 fields are bytes and always come back the same.
bool SameText(const std::string& a, const std::string& b) {
  for (const char c : a)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return a == b;
}

bool SameEnvelope(const release::Envelope& a, const release::Envelope& b) {
  if (!SameText(a.payload_type, b.payload_type) || a.payload != b.payload ||
      a.signatures.size() != b.signatures.size())
    return false;
  for (size_t i = 0; i < a.signatures.size(); ++i) {
    if (!SameText(a.signatures[i].keyid, b.signatures[i].keyid) ||
        a.signatures[i].sig != b.signatures[i].sig)
      return false;
  }
  return true;
}

// What parses is within the bounds and survives the publisher's writing it again.
void CheckEnvelope(const std::string& text, release::Envelope* envelope) {
  std::string error;
  if (!release::parse_envelope(text, envelope, &error)) {
    Check(!error.empty());
    return;
  }
  Check(text.size() <= release::kEnvelopeLimit);
  Check(!envelope->payload.empty());
  Check(!envelope->signatures.empty() && envelope->signatures.size() <= release::kMaxSignatures);
  release::Envelope again;
  Check(release::parse_envelope(release::write_envelope(*envelope), &again, &error));
  Check(SameEnvelope(*envelope, again));
}

// A payload that parses gives the same facts after the publisher writes it again.
void CheckPayload(const std::string& text) {
  release::Payload payload, again;
  std::string error;
  if (!release::parse_payload(text, &payload, &error)) return;
  Check(release::parse_payload(release::write_payload(payload), &again, &error));
  Check(payload.list_sha256 == again.list_sha256 && payload.version == again.version &&
        payload.serial == again.serial && payload.expires == again.expires);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = fuzz::Text(data, size);
  release::Envelope envelope;
  CheckEnvelope(text, &envelope);
  CheckPayload(envelope.payload);

  release::Payload payload;
  std::string detail;
  const release::Verdict verdict =
      release::check_release(kList, text, Expected(), &payload, &detail);
  Check(release::verdict_text(verdict) != nullptr);
  if (verdict != release::Verdict::kAccepted) return 0;
  // Accepted: every condition holds, checked here on its own.
  Check(envelope.payload_type == release::kPayloadType);
  bool verified = false;
  const std::string signed_bytes =
      release::pre_auth_encoding(envelope.payload_type, envelope.payload);
  for (const release::Signature& signature : envelope.signatures)
    verified = verified || release::verify_ed25519(Expected().keys[0], signed_bytes, signature.sig);
  Check(verified);
  Check(payload.list_sha256 == kd_common::sha256_hex(kList));
  Check(payload.version == kVersion);
  Check(payload.expires > kNow);
  Check(payload.serial >= kMinSerial);
  return 0;
}
