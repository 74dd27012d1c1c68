/*
 * Reads, writes and checks signed release envelopes: JSON that carries a Base64 payload and
 * Ed25519 signatures over it. check_release is the main path: parse_envelope yields the payload
 * bytes and signatures, verify_ed25519 tests them over pre_auth_encoding, and only after a match
 * does parse_payload read the content, which is then held against the list's digest, the offered
 * version, the time and the lowest serial allowed. write_payload and write_envelope produce the
 * forms those parsers read, with times going through the RFC 3339 pair. The functions share no
 * mutable state; parsers answer false with a text in `error`, check_release with a Verdict.
 */
#include "kd_common/release/envelope.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include <json/json.h>

#include "kd_common/release/sha256.h"
#include "kd_common/text.h"

namespace kd_common::release {
namespace {

// No envelope or payload of ours nests deeper than two levels.
constexpr int kJsonDepthLimit = 8;
// A setting naming more keys than this is no key list.
constexpr size_t kMaxKeys = 16;

// Lets unique_ptr free the OpenSSL object on each way out of verify_ed25519; unique_ptr does not
// call a deleter for null.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Strict JSON: one object, nothing after it, no member twice (two readers of a document with a
// member twice may each take another one), none of the reader's leniencies (comments, trailing
// commas) that another program's reader would refuse.
bool ParseObject(const std::string& text, Json::Value* root, std::string* error) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // Set after strictMode, which fills in all settings, its own far larger stack limit among them,
  // and would overwrite this one.
  builder["stackLimit"] = kJsonDepthLimit;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // The reader throws, rather than returning false, when nesting passes the stack limit; the catch
  // turns that into the same plain failure as bad syntax.
  try {
    if (reader->parse(text.data(), text.data() + text.size(), root, &errors) &&
        root->isObject())
      return true;
  } catch (...) {
  }
  *error = "no JSON object";
  return false;
}

// `object` must be a JSON object, since find throws on other kinds of value; callers check this
// first. Unlike operator[], find adds no member when the name is missing. On false `out` is
// untouched.
bool StringMember(const Json::Value& object, const char* name, std::string* out) {
  const Json::Value* value = object.find(name, name + std::strlen(name));
  if (value == nullptr || !value->isString()) return false;
  *out = value->asString();
  return true;
}

// An integer written as one (1.0 is no serial), within 64 signed bits.
bool IntegerMember(const Json::Value& object, const char* name, int64_t* out) {
  const Json::Value* value = object.find(name, name + std::strlen(name));
  if (value == nullptr) return false;
  // The stored type is asked because isInt64 alone also says yes to the real number 1.0. Literals
  // above the signed range are stored as unsigned, so 9223372036854775808 fails here.
  const bool integral = value->type() == Json::intValue ||
                        (value->type() == Json::uintValue && value->isInt64());
  if (!integral) return false;
  *out = value->asInt64();
  return true;
}

// Padded standard Base64 of at least one byte; "" for anything else.
std::string Base64Field(const std::string& text) {
  if (text.empty()) return std::string();
  return kd_common::base64_decode(text, true);
}

// Capitals are refused because check_release compares the digest as plain text, where "AB" and
// "ab" differ.
bool IsLowerHex(const std::string& text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Appends to `out` as it goes, so after a failure the signatures read before the bad one are still
// in it.
bool ParseSignatures(const Json::Value& list, std::vector<Signature>* out, std::string* error) {
  if (!list.isArray() || list.empty()) {
    *error = "no signatures";
    return false;
  }
  // Bounds the work of check_release, which may try every signature with every key.
  if (list.size() > kMaxSignatures) {
    *error = "more than " + std::to_string(kMaxSignatures) + " signatures";
    return false;
  }
  for (const Json::Value& item : list) {
    Signature signature;
    std::string sig_text;
    if (!item.isObject() || !StringMember(item, "sig", &sig_text)) {
      *error = "a signature without \"sig\"";
      return false;
    }
    signature.sig = Base64Field(sig_text);
    // One undecodable signature refuses the whole envelope. A decodable one of the wrong length
    // passes here and merely fails in verify_ed25519, so another signature can still be accepted.
    if (signature.sig.empty()) {
      *error = "a signature that is no padded base64";
      return false;
    }
    // The key id is a hint; a signature without one is tried with every key.
    const Json::Value* keyid = item.find("keyid", "keyid" + 5);
    // An absent key id is fine, but one that is present must be text: JSON null is refused too.
    if (keyid != nullptr && !keyid->isString()) {
      *error = "a key id that is no text";
      return false;
    }
    if (keyid != nullptr) signature.keyid = keyid->asString();
    out->push_back(std::move(signature));
  }
  return true;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Years are counted from March, so that a leap day is the last day of its year and shifts no
  // month after it. January and February therefore belong to the year before.
  year -= month <= 2 ? 1 : 0;
  // Rounds down where plain division would round toward zero: January of year 0000 has become year
  // -1 and must land in era -1, or year_of_era would be negative.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // March to July have 153 days, and that pattern of five months repeats, so the formula gives the
  // days before a month. For May, two months after March, (153 * 2 + 2) / 5 = 61, which is 31 +
  // 30.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 the steps give era 4, year 369 and day 306 of the year, so 584388 + 135080 -
  // 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

bool LeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t DaysInMonth(int64_t year, int64_t month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must be 1 to 12, as it indexes the table.
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

// count decimal digits at text[*at] into *value.
bool Digits(const std::string& text, size_t* at, size_t count, int64_t* value) {
  // On failure neither the position nor the value changes. The callers ask for at most four
  // digits, so the sum cannot overflow.
  if (*at + count > text.size()) return false;
  int64_t result = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[*at + i];
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  *at += count;
  *value = result;
  return true;
}

bool Expect(const std::string& text, size_t* at, const char* choices) {
  // strchr also finds the terminating NUL of `choices`, so without the last test a NUL inside the
  // text would pass as an expected character.
  if (*at >= text.size() || std::strchr(choices, text[*at]) == nullptr || text[*at] == '\0')
    return false;
  ++*at;
  return true;
}

// "Z", or "+HH:MM" / "-HH:MM" as seconds east of UTC, at the end of the text.
bool ParseOffset(const std::string& text, size_t at, int64_t* offset) {
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    *offset = 0;
    return at + 1 == text.size();
  }
  if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return false;
  // The sign is taken from its character, not from the hours, so "-00:30" still gives -1800.
  const int64_t sign = text[at] == '-' ? -1 : 1;
  ++at;
  int64_t hours = 0, minutes = 0;
  if (!Digits(text, &at, 2, &hours) || !Expect(text, &at, ":") ||
      !Digits(text, &at, 2, &minutes) || hours > 23 || minutes > 59)
    return false;
  *offset = sign * (hours * 3600 + minutes * 60);
  return at == text.size();
}

}  // namespace

std::string base64_encode(const std::string& bytes) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t at = 0; at < bytes.size(); at += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - at);
    uint32_t group = 0;
    // Missing bytes count as zero bits. The cast matters: a negative char would be sign-extended
    // and overwrite the bytes already in the group.
    for (size_t i = 0; i < 3; ++i)
      group = (group << 8) | (i < n ? static_cast<unsigned char>(bytes[at + i]) : 0u);
    // n bytes need n + 1 digits, the rest is padding. The single byte 0x4D makes the group
    // 0x4D0000, whose digits 19 and 16 give "TQ==".
    for (size_t i = 0; i < 4; ++i)
      text.push_back(i <= n ? kDigits[(group >> (18 - 6 * i)) & 0x3F] : '=');
  }
  return text;
}

// The byte counts fix where type and payload begin and end, so no two pairs share one encoding.
// Type "ab" with payload "xyz" gives "DSSEv1 2 ab 3 xyz". Signer and verifier must build identical
// bytes.
std::string pre_auth_encoding(const std::string& type, const std::string& payload) {
  return "DSSEv1 " + std::to_string(type.size()) + " " + type + " " +
         std::to_string(payload.size()) + " " + payload;
}

// Digests the 32 raw key bytes, not the Base64 text a setting holds.
std::string key_id(const std::string& raw_public_key) { return sha256_hex(raw_public_key); }

bool verify_ed25519(const std::string& raw_public_key, const std::string& message,
                    const std::string& signature) {
  if (raw_public_key.size() != kPublicKeySize || signature.size() != kSignatureSize) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw_public_key.data()),
      raw_public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 does its own hashing; OpenSSL takes such a
  // message in one call, not in pieces.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  // Only 1 means a match: 0 is a mismatch and a negative value an error, which a bare truth test
  // would take for success.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

bool parse_public_keys(const std::string& setting, std::vector<std::string>* raw_keys,
                       std::string* error) {
  raw_keys->clear();
  size_t start = 0;
  // With "<=" a setting ending in a comma still gets its last, empty piece; after the final piece
  // `start` is size + 1 and the loop ends.
  while (start <= setting.size()) {
    size_t end = setting.find(',', start);
    if (end == std::string::npos) end = setting.size();
    std::string piece = setting.substr(start, end - start);
    const size_t first = piece.find_first_not_of(" \t");
    const size_t last = piece.find_last_not_of(" \t");
    piece = first == std::string::npos ? std::string() : piece.substr(first, last - first + 1);
    start = end + 1;
    // Empty pieces are skipped and not counted, so an empty setting succeeds with no keys, and
    // check_release then finds no valid signature.
    if (piece.empty()) continue;
    const std::string raw = Base64Field(piece);
    if (raw.size() != kPublicKeySize) {
      *error = "key " + std::to_string(raw_keys->size() + 1) +
               " is no base64 of a 32-byte Ed25519 public key";
      return false;
    }
    // Tested when one more key is about to be added, so 16 keys pass and a seventeenth fails. A
    // key listed twice takes two places.
    if (raw_keys->size() == kMaxKeys) {
      *error = "more than " + std::to_string(kMaxKeys) + " keys";
      return false;
    }
    raw_keys->push_back(raw);
  }
  return true;
}

bool parse_envelope(const std::string& text, Envelope* out, std::string* error) {
  *out = Envelope();
  // Checked before parsing, so an oversized text costs no JSON work.
  if (text.size() > kEnvelopeLimit) {
    *error = "over " + std::to_string(kEnvelopeLimit) + " bytes";
    return false;
  }
  Json::Value root;
  if (!ParseObject(text, &root, error)) return false;
  std::string payload_text;
  if (!StringMember(root, "payloadType", &out->payload_type) ||
      !StringMember(root, "payload", &payload_text)) {
    *error = "no \"payloadType\" or \"payload\" text";
    return false;
  }
  // The decoded bytes are kept exactly as they came, because the signatures cover them; writing
  // the JSON anew could change them.
  out->payload = Base64Field(payload_text);
  if (out->payload.empty()) {
    *error = "a payload that is no padded base64";
    return false;
  }
  // A missing member becomes null through operator[], which ParseSignatures refuses as no array.
  return ParseSignatures(root["signatures"], &out->signatures, error);
}

std::string write_envelope(const Envelope& envelope) {
  Json::Value root(Json::objectValue);
  root["payloadType"] = envelope.payload_type;
  root["payload"] = base64_encode(envelope.payload);
  // Starts as an array so that an envelope without signatures is written with [] and not null.
  Json::Value& signatures = root["signatures"] = Json::Value(Json::arrayValue);
  for (const Signature& signature : envelope.signatures) {
    Json::Value item(Json::objectValue);
    // Written even when empty; check_release treats an empty id like a missing one and tries every
    // key.
    item["keyid"] = signature.keyid;
    item["sig"] = base64_encode(signature.sig);
    signatures.append(item);
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, root) + "\n";
}

// check_release calls this only after a signature over the same bytes held. On failure `out` may
// be partly filled, and members it does not know are ignored.
bool parse_payload(const std::string& text, Payload* out, std::string* error) {
  *out = Payload();
  Json::Value root;
  if (!ParseObject(text, &root, error)) return false;
  std::string expires;
  if (!StringMember(root, "list_sha256", &out->list_sha256) ||
      !IsLowerHex(out->list_sha256, 64)) {
    *error = "\"list_sha256\" is no 64 lower-case hex digits";
    return false;
  }
  if (!IntegerMember(root, "version", &out->version) ||
      !IntegerMember(root, "serial", &out->serial)) {
    *error = "\"version\" or \"serial\" is no integer";
    return false;
  }
  if (!StringMember(root, "expires", &expires) || !parse_rfc3339(expires, &out->expires)) {
    *error = "\"expires\" is no RFC 3339 time";
    return false;
  }
  return true;
}

// The returned text is what gets signed, so it ends without a line feed and must be stored
// unchanged. JsonCpp keeps members sorted by name, so the order of the assignments does not show
// in it.
std::string write_payload(const Payload& payload) {
  Json::Value root(Json::objectValue);
  root["list_sha256"] = payload.list_sha256;
  root["version"] = Json::Value(static_cast<Json::Int64>(payload.version));
  root["serial"] = Json::Value(static_cast<Json::Int64>(payload.serial));
  root["expires"] = format_rfc3339(payload.expires);
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, root);
}

bool parse_rfc3339(const std::string& text, int64_t* seconds) {
  size_t at = 0;
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offset = 0;
  if (!Digits(text, &at, 4, &year) || !Expect(text, &at, "-") || !Digits(text, &at, 2, &month) ||
      !Expect(text, &at, "-") || !Digits(text, &at, 2, &day) || !Expect(text, &at, "Tt") ||
      !Digits(text, &at, 2, &hour) || !Expect(text, &at, ":") || !Digits(text, &at, 2, &minute) ||
      !Expect(text, &at, ":") || !Digits(text, &at, 2, &second))
    return false;
  // The month is tested first, which keeps the table index in DaysInMonth within range. Second 60
  // admits a leap second and counts as the start of the next minute: 23:59:60 equals 00:00:00 of
  // the next day.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 60)
    return false;
  if (at < text.size() && text[at] == '.') {
    // Any number of digits; below a second they change nothing.
    const size_t digits_start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == digits_start) return false;
  }
  // The offset is subtracted to reach UTC: 1970-01-01T08:00:00+08:00 is 28800 - 28800 = 0.
  if (!ParseOffset(text, at, &offset)) return false;
  *seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return true;
}

std::string format_rfc3339(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Division rounds toward zero, so times before 1970 need a step back: -1 becomes day -1 with
  // 86399 seconds left, that is 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from days since 1970 (the inverse of DaysFromCivil).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t day_of_era = z - era * 146097;
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096, this is
  // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would give 400.
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months count from March as 0. Day 306 of the year gives 1532 / 153 = 10, which is January, and
  // so the calendar year is one higher than the March-based one.
  const int64_t mp = (5 * day_of_year + 2) / 153;
  const int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return kd_common::format_text("%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                                static_cast<long long>(year), static_cast<long long>(month),
                                static_cast<long long>(day), static_cast<long long>(rest / 3600),
                                static_cast<long long>(rest / 60 % 60),
                                static_cast<long long>(rest % 60));
}

const char* verdict_text(Verdict verdict) {
  // There is no default case, so compilers can warn when a new Verdict has no text; the return
  // after the switch covers values outside the enumeration.
  switch (verdict) {
    case Verdict::kAccepted: return "accepted";
    case Verdict::kNoSignatureFile: return "no signature file";
    case Verdict::kMalformed: return "malformed signature file";
    case Verdict::kWrongPayloadType: return "the signature file signs no release";
    case Verdict::kNoValidSignature: return "no signature by a listed release key";
    case Verdict::kListDigest: return "the list is not the one signed";
    case Verdict::kVersion: return "the signed version is not the one offered";
    case Verdict::kExpired: return "the signature has expired";
    case Verdict::kRollback: return "the release is older than one accepted before";
  }
  return "refused";
}

Verdict check_release(const std::string& list, const std::string& envelope_text,
                      const Expectation& expected, Payload* payload, std::string* detail) {
  detail->clear();
  Envelope envelope;
  if (!parse_envelope(envelope_text, &envelope, detail)) return Verdict::kMalformed;
  // Decided before any signature is tried. The type is also part of the signed bytes, so changing
  // it to pass here would break the signature.
  if (envelope.payload_type != kPayloadType) return Verdict::kWrongPayloadType;
  const std::string signed_bytes = pre_auth_encoding(envelope.payload_type, envelope.payload);
  bool verified = false;
  for (const Signature& signature : envelope.signatures) {
    for (const std::string& key : expected.keys) {
      // The id can only rule a key out, never accept one; the signature itself decides. One match
      // of any listed key is enough.
      if (!signature.keyid.empty() && signature.keyid != key_id(key)) continue;
      verified = verify_ed25519(key, signed_bytes, signature.sig);
      if (verified) break;
    }
    if (verified) break;
  }
  if (!verified) {
    *detail = std::to_string(envelope.signatures.size()) + " signature(s), " +
              std::to_string(expected.keys.size()) + " listed key(s)";
    return Verdict::kNoValidSignature;
  }
  // Nothing inside the payload is used before this point. From here on `payload` is filled even
  // when a later check refuses, so callers must go by the verdict.
  if (!parse_payload(envelope.payload, payload, detail)) return Verdict::kMalformed;
  if (payload->list_sha256 != sha256_hex(list)) return Verdict::kListDigest;
  // A negative expected version means that no particular one is asked for.
  if (expected.version >= 0 && payload->version != expected.version) {
    *detail = "signed " + std::to_string(payload->version) + ", offered " +
              std::to_string(expected.version);
    return Verdict::kVersion;
  }
  // The end time itself is already too late: expires 1000 at now 1000 is refused.
  if (payload->expires <= expected.now) {
    *detail = "expired " + format_rfc3339(payload->expires);
    return Verdict::kExpired;
  }
  // An equal serial passes, so the release accepted last can be accepted again: with a minimum of
  // 7, serial 7 is fine and 6 is a rollback.
  if (payload->serial < expected.min_serial) {
    *detail = "serial " + std::to_string(payload->serial) + ", accepted before " +
              std::to_string(expected.min_serial);
    return Verdict::kRollback;
  }
  return Verdict::kAccepted;
}

}  // namespace kd_common::release
