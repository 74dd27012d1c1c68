// Signed releases' encodings: Base64, the DSSE pre-authentication encoding, the envelope and
// payload parsers, RFC 3339 times, the key setting and the whole check of a list against its
// envelope, with real Ed25519 keys made and used here on the signing side.
#include "kd_common/release/envelope.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kd_common/release/sha256.h"
#include "kd_common/text.h"

namespace {

namespace release = kd_common::release;
using release::Verdict;

// Plays the publisher and the checker at once: TestKey signs, PayloadText writes the signed facts,
// and Envelope or EnvelopeJson wraps them, the first through the library's own writer and the
// second by hand so that a field can be malformed. Check then passes list, envelope and an
// Expectation to check_release and returns the verdict. Keys come from fixed seeds and the time
// from kNow, so results don't depend on the clock or on random keys. The tests go from the
// encodings up to the whole check, and many refused texts are a valid one with a single thing
// changed.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// ---- the signing side, as a publisher does it ----

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// An Ed25519 key pair from a fixed 32-byte seed.
class TestKey {
 public:
  // The seed has to be 32 bytes; with another length OpenSSL gives no key and public_key() is left
  // empty, which is how a failure here shows.
  explicit TestKey(const std::string& seed)
      : key_(EVP_PKEY_new_raw_private_key(
            EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()),
            seed.size())) {
    size_t size = release::kPublicKeySize;
    public_key_.resize(size);
    if (!key_ || EVP_PKEY_get_raw_public_key(
                     key_.get(), reinterpret_cast<unsigned char*>(&public_key_[0]), &size) != 1)
      public_key_.clear();
  }

  const std::string& public_key() const { return public_key_; }
  std::string id() const { return release::key_id(public_key_); }

  // Ed25519 does its own hashing and signs the message in one call, so no digest is named and
  // there are no update steps. The signature depends only on key and message, which lets a test
  // sign again and compare raw bytes. A failure gives an empty string.
  std::string Sign(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::string signature(release::kSignatureSize, '\0');
    size_t size = signature.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(&signature[0]), &size,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
      return std::string();
    // The call has put the real length into size; it is 64 for Ed25519.
    signature.resize(size);
    return signature;
  }

 private:
  std::unique_ptr<EVP_PKEY, PkeyFree> key_;
  std::string public_key_;
};

// A local static is made once on first use and lives until the program ends, so lists of signers
// may hold its address.
const TestKey& KeyA() {
  static const TestKey key(std::string(32, 'A'));
  return key;
}
// The second key, for rotation and for signatures whose key id names another key than the one that
// signed.
const TestKey& KeyB() {
  static const TestKey key(std::string(32, 'B'));
  return key;
}
// A working key that no Expectation here lists: its signatures are correct and still must not
// count.
const TestKey& Unlisted() {
  static const TestKey key(std::string(32, 'U'));
  return key;
}

// ---- a release as published, and its check ----

constexpr char kList[] =
    "<List><Product Version=\"7\"><F><URL>http://127.0.0.1/p.zip</URL></F></Product></List>\n";
constexpr int64_t kNow = 1780272000;  // 2026-06-01T00:00:00Z
// One day after kNow, the instant 2026-06-02T00:00:00Z that PayloadText writes by default. The two
// must change together, or the expiry cases no longer sit on the boundary.
constexpr int64_t kExpires = kNow + 86400;

// Arguments go into the JSON as they stand, so a caller can pass 7.5, null or a number in quotes
// and get exactly that token; the expiry therefore brings its own quotes. The digest is computed
// from the list, so the defaults match kList.
std::string PayloadText(const std::string& version = "7", const std::string& serial = "5",
                        const std::string& expires = "\"2026-06-02T00:00:00Z\"",
                        const std::string& list = kList) {
  return "{\"list_sha256\":\"" + kd_common::sha256_hex(list) + "\",\"version\":" + version +
         ",\"serial\":" + serial + ",\"expires\":" + expires + "}";
}

struct SignatureText {
  std::string keyid;     // written as is; "-" leaves the member out
  std::string sig_text;  // the base64 text as written
};

// An envelope's JSON written by hand, so that tests can put anything in its fields.
std::string EnvelopeJson(const std::string& type, const std::string& payload_text,
                         const std::vector<SignatureText>& signatures) {
  // Nothing is escaped: a backslash and n passed in the payload text become a JSON escape, which
  // stands for a real line break inside the Base64.
  std::string json = "{\"payloadType\":\"" + type + "\",\"payload\":\"" + payload_text +
                     "\",\"signatures\":[";
  for (size_t i = 0; i < signatures.size(); ++i) {
    if (i > 0) json += ",";
    json += "{";
    if (signatures[i].keyid != "-") json += "\"keyid\":\"" + signatures[i].keyid + "\",";
    json += "\"sig\":\"" + signatures[i].sig_text + "\"}";
  }
  return json + "]}";
}

// The type here is the one signed over, not the one written into the envelope. Giving another one
// than EnvelopeJson writes makes a signature that is genuine but covers different bytes.
SignatureText SignedBy(const TestKey& key, const std::string& payload,
                       const std::string& type = release::kPayloadType) {
  return {key.id(), release::base64_encode(key.Sign(release::pre_auth_encoding(type, payload)))};
}

// The payload signed by each key in turn, as the publisher writes it.
std::string Envelope(const std::string& payload, const std::vector<const TestKey*>& keys,
                     const std::string& type = release::kPayloadType) {
  // Signatures go in as raw bytes and write_envelope turns them into Base64. The type signed and
  // the type written are the same, so with a foreign type the signature is still good and only the
  // type is wrong.
  release::Envelope envelope;
  envelope.payload_type = type;
  envelope.payload = payload;
  for (const TestKey* key : keys)
    envelope.signatures.push_back(
        {key->id(), key->Sign(release::pre_auth_encoding(type, payload))});
  return release::write_envelope(envelope);
}

// Fits the default payload: version 7 is equal, serial 5 is above the minimum 4, and kNow is a day
// before the expiry. A case that changes one field then meets one rule.
release::Expectation Expected() {
  release::Expectation expected;
  expected.keys = {KeyA().public_key()};
  expected.version = 7;
  expected.now = kNow;
  expected.min_serial = 4;
  return expected;
}

Verdict Check(const std::string& envelope, const release::Expectation& expected = Expected(),
              const std::string& list = kList) {
  release::Payload payload;
  std::string detail;
  return release::check_release(list, envelope, expected, &payload, &detail);
}

TEST(ReleaseKeys, MadeFromSeedsAreDistinct) {
  // The sizes come first, because two keys that failed to build would both be empty.
  ASSERT_EQ(release::kPublicKeySize, KeyA().public_key().size());
  ASSERT_EQ(release::kPublicKeySize, KeyB().public_key().size());
  EXPECT_NE(KeyA().public_key(), KeyB().public_key());
  EXPECT_EQ(release::kSignatureSize, KeyA().Sign("x").size());
}

// ---- encodings ----

TEST(ReleaseBase64, EncodesTheRfc4648Vectors) {
  // Lengths 0 to 6 meet each remainder by three at least twice: f leaves one byte and gets two
  // padding signs, fo leaves two and gets one, foo needs none.
  const std::pair<const char*, const char*> kCases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [bytes, text] : kCases) EXPECT_EQ(text, release::base64_encode(bytes)) << bytes;
}

TEST(ReleaseBase64, RoundTripsThroughTheDecoder) {
  std::string bytes;
  for (int size = 1; size <= 70; ++size) {
    // Grows the string by one byte a round: 97, then 194, then 291 cut to 35. Values above 127 are
    // negative where char is signed, which the encoder has to cope with.
    bytes.push_back(static_cast<char>((size * 97) & 0xFF));  // every high bit and NUL come by
    const std::string text = release::base64_encode(bytes);
    EXPECT_EQ(0u, text.size() % 4);
    EXPECT_EQ(bytes, kd_common::base64_decode(text, true)) << size;
  }
}

TEST(ReleasePreAuthEncoding, JoinsTypeAndPayloadWithTheirByteLengths) {
  struct Case {
    std::string type, payload, expected;
  };
  // Lengths count bytes and are written even when zero, so an empty type leaves two spaces side by
  // side. The last case needs explicit lengths, since a string made from the bare literal would
  // end at its NUL: the payload is 4 bytes and the whole 17.
  const Case kCases[] = {
      // The DSSE protocol's own example.
      {"http://example.com/HelloWorld", "hello world",
       "DSSEv1 29 http://example.com/HelloWorld 11 hello world"},
      {release::kPayloadType, "{}", "DSSEv1 33 application/vnd.vela.release+json 2 {}"},
      {"", "", "DSSEv1 0  0 "},
      {"t", std::string("a \0b", 4), std::string("DSSEv1 1 t 4 a \0b", 17)},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.expected, release::pre_auth_encoding(c.type, c.payload));
}

TEST(ReleaseEd25519, VerifiesTheRfc8032Vector) {
  // RFC 8032, section 7.1, test 1: the empty message.
  const std::string seed =
      FromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const std::string public_key =
      FromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const std::string signature = FromHex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
      "1cf9b46bd25bf5f0595bbe24655141438e7a100b");
  // Shows that TestKey derives keys as the standard does, so the other tests can build on it.
  EXPECT_EQ(public_key, TestKey(seed).public_key());
  EXPECT_TRUE(release::verify_ed25519(public_key, "", signature));
  // One change at a time from the good triple: another message, a key of 31 bytes, then signatures
  // of 63 and 65 bytes.
  EXPECT_FALSE(release::verify_ed25519(public_key, "x", signature));
  EXPECT_FALSE(release::verify_ed25519(public_key.substr(1), "", signature));
  EXPECT_FALSE(release::verify_ed25519(public_key, "", signature.substr(1)));
  EXPECT_FALSE(release::verify_ed25519(public_key, "", signature + '\0'));
  // Pins the id to a literal. Tests that take ids from key_id on both sides wouldn't notice a
  // change of its formula.
  EXPECT_EQ("21fe31dfa154a261626bf854046fd2271b7bed4b6abe45aa58877ef47f9721b9",
            release::key_id(public_key));
}

// ---- RFC 3339 ----

TEST(ReleaseRfc3339, ParsesDateTimesWithOffsetsAndFractions) {
  constexpr int64_t k20270131 = 1801353600;
  // The offset is taken away from the local time: 01:00 at +01:00 is midnight UTC, and 19:30 at
  // -04:30 on the 30th is midnight at the start of the 31st. Fractions are dropped, not rounded,
  // so .999999999 stays in the same second. Second 60 counts as the first second of the next day.
  const std::pair<const char*, int64_t> kCases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2027-01-31T00:00:00Z", k20270131},
      {"2027-01-31T01:00:00+01:00", k20270131},
      {"2027-01-30T19:30:00-04:30", k20270131},
      {"2027-01-31T00:00:00-00:00", k20270131},
      {"2027-01-31t00:00:00z", k20270131},
      {"2027-01-31T00:00:00.5Z", k20270131},
      {"2027-01-31T00:00:00.999999999Z", k20270131},
      // RFC 3339 sets no bound on the fraction's digits.
      {"2027-01-31T00:00:00.1234567890123Z", k20270131},
      {"2000-02-29T00:00:00Z", 951782400},
      {"1900-03-01T00:00:00Z", -2203891200},
      {"2016-12-31T23:59:60Z", 1483228800},  // a leap second
      {"1969-12-31T23:59:59Z", -1},
  };
  for (const auto& [text, seconds] : kCases) {
    // No case expects 12345, so a parser that returns true without storing a result fails the
    // second check.
    int64_t parsed = 12345;
    EXPECT_TRUE(release::parse_rfc3339(text, &parsed)) << text;
    EXPECT_EQ(seconds, parsed) << text;
  }
}

TEST(ReleaseRfc3339, RefusesWhatIsNoDateTime) {
  // Next to impossible dates this holds loose forms that a lenient parser might take: a blank for
  // the T, a one-digit month, a sign before the year, a fraction without digits, blanks before or
  // after.
  const char* const kCases[] = {
      "",
      "2027-02-30T00:00:00Z",  // no 30 February
      "2023-02-29T00:00:00Z",  // no leap year
      "2100-02-29T00:00:00Z",  // a century without a leap day
      "2027-13-01T00:00:00Z",
      "2027-00-10T00:00:00Z",
      "2027-01-00T00:00:00Z",
      "2027-04-31T00:00:00Z",
      "2027-01-31T24:00:00Z",
      "2027-01-31T23:60:00Z",
      "2027-01-31T23:59:61Z",
      "2027-01-31T00:00:00",   // no offset
      "2027-01-31T00:00:00+01",
      "2027-01-31T00:00:00+24:00",
      "2027-01-31T00:00:00+01:60",
      "2027-01-31 00:00:00Z",
      "2027-01-31T00:00:00.Z",
      "2027-01-31T00:00:00Z ",
      " 2027-01-31T00:00:00Z",
      "2027-01-31T00:00:00ZZ",
      "2027-1-31T00:00:00Z",
      "27-01-31T00:00:00Z",
      "2027-01-31",
      "+2027-01-31T00:00:00Z",
      "2027-01-31T0a:00:00Z",
  };
  for (const char* text : kCases) {
    int64_t parsed = 0;
    EXPECT_FALSE(release::parse_rfc3339(text, &parsed)) << text;
  }
  int64_t parsed = 0;
  // Twenty characters and a NUL. The table above holds C strings, which would end before the NUL
  // and look valid, so the length is given here.
  EXPECT_FALSE(release::parse_rfc3339(std::string("2027-01-31T00:00:00Z\0", 21), &parsed));
}

TEST(ReleaseRfc3339, FormatsUtcAndRoundTrips) {
  // 3723 seconds are 1 hour, 2 minutes and 3 seconds. The last entry is the final second of year
  // 9999, the largest year that fits four digits.
  const std::pair<int64_t, const char*> kCases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1801353600 + 3723, "2027-01-31T01:02:03Z"},
      {-2203891200, "1900-03-01T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
  };
  for (const auto& [seconds, text] : kCases) EXPECT_EQ(text, release::format_rfc3339(seconds));
  // Runs from the start of year 1 to the end of year 9999. A step is 34300416 seconds, 397 days
  // less 384 seconds, so the date and the time of day both move each round.
  for (int64_t seconds = -62135596800; seconds < 253402300800; seconds += 86399 * 397 + 13) {
    int64_t parsed = 0;
    ASSERT_TRUE(release::parse_rfc3339(release::format_rfc3339(seconds), &parsed)) << seconds;
    ASSERT_EQ(seconds, parsed);
  }
}

// ---- the key setting ----

TEST(ReleasePublicKeys, ReadsCommaSeparatedBase64Keys) {
  const std::string a = release::base64_encode(KeyA().public_key());
  const std::string b = release::base64_encode(KeyB().public_key());
  struct Case {
    std::string setting;
    size_t keys;
  };
  // Empty entries between commas are skipped and blanks or tabs around a key are trimmed, so an
  // empty setting is valid and means no keys.
  const Case kCases[] = {
      {"", 0},           {" , ,", 0},  {a, 1},           {a + "," + b, 2},
      {" " + a + "\t,  " + b + " ", 2}, {a + ",," + b + ",", 2},
  };
  for (const Case& c : kCases) {
    // The stale entry must be gone afterwards: the parser replaces the vector and doesn't append.
    std::vector<std::string> keys{"stale"};
    std::string error;
    ASSERT_TRUE(release::parse_public_keys(c.setting, &keys, &error)) << c.setting << error;
    ASSERT_EQ(c.keys, keys.size()) << c.setting;
    if (c.keys > 0) {
      EXPECT_EQ(KeyA().public_key(), keys[0]);
    }
    if (c.keys > 1) {
      EXPECT_EQ(KeyB().public_key(), keys[1]);
    }
  }
}

TEST(ReleasePublicKeys, RefusesWhatIsNoKey) {
  const std::string a = release::base64_encode(KeyA().public_key());
  std::string seventeen = a;
  // One key and sixteen more after commas. Each entry is well formed by itself, so the refusal
  // comes from the list as a whole.
  for (int i = 1; i < 17; ++i) seventeen += "," + a;
  // A 32-byte key is 44 characters with one padding sign, so cutting the last character removes
  // just the padding. Line feeds are refused at the end as well as inside, unlike blanks around a
  // key.
  const std::string kCases[] = {
      release::base64_encode(KeyA().public_key().substr(1)),  // 31 bytes
      release::base64_encode(KeyA().public_key() + 'x'),     // 33 bytes
      a.substr(0, a.size() - 1),                             // unpadded
      a + "\n",
      a.substr(0, 10) + "\n" + a.substr(10),
      "-" + a.substr(1),  // URL-safe alphabet
      a + "," + "not a key",
      a + " " + a,
      seventeen,
  };
  for (const std::string& setting : kCases) {
    std::vector<std::string> keys;
    std::string error;
    EXPECT_FALSE(release::parse_public_keys(setting, &keys, &error)) << setting;
    EXPECT_FALSE(error.empty());
  }
}

// ---- envelope and payload ----

TEST(ReleaseEnvelope, ParsesWhatThePublisherWrites) {
  const std::string payload = PayloadText();
  const std::string text = Envelope(payload, {&KeyA(), &KeyB()});
  release::Envelope envelope;
  std::string error;
  ASSERT_TRUE(release::parse_envelope(text, &envelope, &error)) << error;
  EXPECT_EQ(release::kPayloadType, envelope.payload_type);
  EXPECT_EQ(payload, envelope.payload);
  ASSERT_EQ(2u, envelope.signatures.size());
  EXPECT_EQ(KeyA().id(), envelope.signatures[0].keyid);
  EXPECT_EQ(KeyB().id(), envelope.signatures[1].keyid);
  EXPECT_EQ(KeyA().Sign(release::pre_auth_encoding(release::kPayloadType, payload)),
            envelope.signatures[0].sig);
  // The written form is one line ending in a line feed.
  EXPECT_EQ(text.size() - 1, text.find('\n'));
}

// Texts that are no envelope of ours: parse_envelope refuses each and check_release calls it
// malformed.
TEST(ReleaseEnvelope, RefusesTextsThatAreNoEnvelope) {
  const std::string payload = PayloadText();
  const std::string p64 = release::base64_encode(payload);
  const std::string type = release::kPayloadType;
  const SignatureText good = SignedBy(KeyA(), payload);
  const std::string valid = EnvelopeJson(type, p64, {good});
  const std::string sig = good.sig_text;
  // Builds 201 opening and 201 closing brackets. They balance, so the text is well-formed JSON and
  // the depth is what stands out.
  std::string deep = "[";
  for (int i = 0; i < 200; ++i) deep = "[" + deep + "]";
  deep += "]";
  const std::vector<SignatureText> seventeen(release::kMaxSignatures + 1, good);
  // Blanks after the object are allowed in JSON, so padding changes the size and nothing else.
  std::string oversized = valid;
  oversized.resize(release::kEnvelopeLimit + 1, ' ');
  struct Case {
    const char* name;
    std::string text;
  };
  // Cutting the last character of valid drops the closing brace, so a member can be appended. In
  // the case without payloadType, position 2 is just past the opening brace and quote, and 11 is
  // the length of the name. The SIG case searches in valid because EnvelopeJson gives the same
  // text there.
  const Case kCases[] = {
      {"empty", ""},
      {"an array", "[" + valid + "]"},
      {"a string", "\"" + p64 + "\""},
      {"trailing garbage", valid + "x"},
      {"a second object", valid + "{}"},
      {"a trailing comma", valid.substr(0, valid.size() - 1) + ",}"},
      {"a comment", "/* signed */" + valid},
      {"a single-quoted member",
       "{'payloadType':\"" + type + "\"" + valid.substr(valid.find(",\"payload\":"))},
      {"a member twice", valid.substr(0, valid.size() - 1) + ",\"payloadType\":\"x\"}"},
      {"deep nesting", valid.substr(0, valid.size() - 1) + ",\"more\":" + deep + "}"},
      {"no payloadType", EnvelopeJson(type, p64, {good}).replace(2, 11, "payloadKind")},
      {"payload not text", "{\"payloadType\":\"" + type + "\",\"payload\":7,\"signatures\":[{\"sig\":\"" +
                               sig + "\"}]}"},
      {"payload empty", EnvelopeJson(type, "", {good})},
      {"payload unpadded", EnvelopeJson(type, "e30", {good})},  // "{}"
      {"payload in URL-safe Base64", EnvelopeJson(type, "-_" + p64.substr(2), {good})},
      {"payload with a line break", EnvelopeJson(type, p64.substr(0, 8) + "\\n" + p64.substr(8),
                                                 {good})},
      {"payload with a space", EnvelopeJson(type, p64.substr(0, 8) + " " + p64.substr(8), {good})},
      {"padding inside", EnvelopeJson(type, "Zg==" + p64, {good})},
      {"sig unpadded", EnvelopeJson(type, p64, {{good.keyid, sig.substr(0, sig.find('='))}})},
      {"sig in URL-safe Base64", EnvelopeJson(type, p64, {{good.keyid, "_" + sig.substr(1)}})},
      {"sig with a line break",
       EnvelopeJson(type, p64, {{good.keyid, sig.substr(0, 40) + "\\r\\n" + sig.substr(40)}})},
      {"sig empty", EnvelopeJson(type, p64, {{good.keyid, ""}})},
      {"no signatures", EnvelopeJson(type, p64, {})},
      {"signatures not a list", "{\"payloadType\":\"" + type + "\",\"payload\":\"" + p64 +
                                    "\",\"signatures\":{\"sig\":\"" + sig + "\"}}"},
      {"a signature without sig", EnvelopeJson(type, p64, {good}).replace(
                                      valid.find("\"sig\""), 5, "\"SIG\"")},
      {"a key id that is no text",
       "{\"payloadType\":\"" + type + "\",\"payload\":\"" + p64 +
           "\",\"signatures\":[{\"keyid\":1,\"sig\":\"" + sig + "\"}]}"},
      {"more signatures than allowed", EnvelopeJson(type, p64, seventeen)},
      {"over the size bound", oversized},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    release::Envelope envelope;
    std::string error;
    EXPECT_FALSE(release::parse_envelope(c.text, &envelope, &error));
    EXPECT_FALSE(error.empty());
    // Both entry points get the same text, so check_release can't be laxer than the parser.
    EXPECT_EQ(Verdict::kMalformed, Check(c.text));
  }
  // The same envelope within the bounds is accepted: the cases above fail for their own reason.
  std::string at_limit = valid;
  at_limit.resize(release::kEnvelopeLimit, ' ');
  EXPECT_EQ(Verdict::kAccepted, Check(at_limit));
  // The same good signature repeated up to the limit is still accepted.
  std::vector<SignatureText> sixteen(release::kMaxSignatures, good);
  EXPECT_EQ(Verdict::kAccepted, Check(EnvelopeJson(type, p64, sixteen)));
}

TEST(ReleasePayload, ReadsTheSignedFacts) {
  release::Payload payload;
  std::string error;
  // Members in another order, an unknown nested one and serial 0 are fine. The version is 2^53 +
  // 1, which a double can't hold: a reader going through floating point would give
  // 9007199254740992. The expiry at +01:00 is stored as UTC seconds.
  const std::string text =
      "{\"note\":[1,{\"x\":null}],\"expires\":\"2027-01-31T01:00:00+01:00\",\"serial\":0,"
      "\"version\":9007199254740993,\"list_sha256\":\"" +
      kd_common::sha256_hex(kList) + "\"}";
  ASSERT_TRUE(release::parse_payload(text, &payload, &error)) << error;
  EXPECT_EQ(kd_common::sha256_hex(kList), payload.list_sha256);
  EXPECT_EQ(9007199254740993, payload.version);
  EXPECT_EQ(0, payload.serial);
  EXPECT_EQ(1801353600, payload.expires);

  // What the publisher writes reads back the same.
  const release::Payload written{kd_common::sha256_hex("x"), 1821, 42, 1801353600};
  ASSERT_TRUE(release::parse_payload(release::write_payload(written), &payload, &error));
  EXPECT_EQ(written.list_sha256, payload.list_sha256);
  EXPECT_EQ(written.version, payload.version);
  EXPECT_EQ(written.serial, payload.serial);
  EXPECT_EQ(written.expires, payload.expires);
}

TEST(ReleasePayload, RefusesPayloadsWithoutTheRightMembers) {
  const std::string digest = kd_common::sha256_hex(kList);
  std::string upper = digest;
  // The digest has to be in lower-case hex, so this copy is refused. The cast is needed because
  // toupper is undefined for negative values other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Version and serial must be written as whole numbers: 1.0 and 1e3 are refused though their
  // value is whole. The expiry must be text, and a digest one digit short fails like a missing
  // one.
  const std::string kCases[] = {
      "",
      "[]",
      "{}",
      PayloadText() + "x",
      PayloadText("1.0"),
      PayloadText("7.5"),
      PayloadText("1e3"),
      PayloadText("\"7\""),
      PayloadText("true"),
      PayloadText("null"),
      PayloadText("9223372036854775808"),  // past 64 signed bits
      PayloadText("7", "5.0"),
      PayloadText("7", "\"5\""),
      PayloadText("7", "5", "1801353600"),
      PayloadText("7", "5", "\"2027-02-30T00:00:00Z\""),
      PayloadText("7", "5", "\"2027-01-31T00:00:00\""),
      "{\"list_sha256\":\"" + upper + "\",\"version\":7,\"serial\":5,\"expires\":\"2027-01-31T00:00:00Z\"}",
      "{\"list_sha256\":\"" + digest.substr(1) +
          "\",\"version\":7,\"serial\":5,\"expires\":\"2027-01-31T00:00:00Z\"}",
      "{\"version\":7,\"serial\":5,\"expires\":\"2027-01-31T00:00:00Z\"}",
      "{\"list_sha256\":\"" + digest + "\",\"serial\":5,\"expires\":\"2027-01-31T00:00:00Z\"}",
      // The version twice: two readers could each take another one.
      PayloadText().substr(0, PayloadText().size() - 1) + ",\"version\":8}",
      PayloadText().substr(0, PayloadText().size() - 1) + ",}",
  };
  for (const std::string& text : kCases) {
    release::Payload payload;
    std::string error;
    EXPECT_FALSE(release::parse_payload(text, &payload, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

// ---- the whole check ----

struct CheckCase {
  const char* name;
  // Called when the case runs, so the envelope is built under that case's trace.
  std::function<std::string()> envelope;
  std::function<void(release::Expectation*)> expect;  // empty: as Expected() gives
  std::string list = kList;
  Verdict verdict;
};

TEST(ReleaseCheck, GivesEachVerdict) {
  const std::string payload = PayloadText();
  const std::string type = release::kPayloadType;
  auto signed_by_a = [payload] { return Envelope(payload, {&KeyA()}); };
  // Returns a function, so the text is copied into it: a captured reference could dangle once this
  // call returned.
  auto signed_payload = [](const std::string& text) {
    return [text] { return Envelope(text, {&KeyA()}); };
  };
  // The sig given is Base64 text and goes in unchecked, which lets a case pair any key id with any
  // bytes.
  auto with_sig = [payload, type](std::string keyid, std::string sig) {
    return [=] { return EnvelopeJson(type, release::base64_encode(payload), {{keyid, sig}}); };
  };
  const std::string sig_a = KeyA().Sign(release::pre_auth_encoding(type, payload));
  std::string altered = kList;
  // Turns the d of Product into e, one bit, keeping the length.
  altered[10] ^= 1;
  // The boundaries: now equal to the expiry is already expired, and a second earlier is accepted;
  // a serial equal to the minimum passes and one below is a rollback. An expected version of -1
  // turns that check off, while 0 is compared and differs from 7. A payload that is correctly
  // signed but unreadable is malformed, not unsigned.
  const CheckCase kCases[] = {
      {"accepted", signed_by_a, {}, kList, Verdict::kAccepted},
      {"unknown payload members ignored",
       signed_payload(PayloadText().substr(0, PayloadText().size() - 1) + ",\"channel\":\"beta\"}"),
       {}, kList, Verdict::kAccepted},
      {"a signature without key id is tried with every key", with_sig("-", release::base64_encode(sig_a)),
       {}, kList, Verdict::kAccepted},
      {"the version not checked", signed_by_a, [](auto* e) { e->version = -1; }, kList,
       Verdict::kAccepted},
      {"wrong payload type", [payload] { return Envelope(payload, {&KeyA()}, "application/json"); },
       {}, kList, Verdict::kWrongPayloadType},
      {"a payload type with a NUL",
       [payload] { return Envelope(payload, {&KeyA()}, release::kPayloadType + std::string(1, '\0')); },
       {}, kList, Verdict::kWrongPayloadType},
      {"signature of 63 bytes", with_sig(KeyA().id(), release::base64_encode(sig_a.substr(0, 63))),
       {}, kList, Verdict::kNoValidSignature},
      {"signature of 65 bytes", with_sig(KeyA().id(), release::base64_encode(sig_a + '\0')), {},
       kList, Verdict::kNoValidSignature},
      {"signature with one bit changed",
       [&] {
         // The length stays 64 bytes, so the refusal has to come from the verification itself.
         std::string sig = sig_a;
         sig[5] ^= 0x10;
         return with_sig(KeyA().id(), release::base64_encode(sig))();
       },
       {}, kList, Verdict::kNoValidSignature},
      {"signature over another type's encoding",
       [payload, type] {
         // The envelope claims the release type while the signature covers application/json. It
         // must fail because the type is part of the signed bytes.
         return EnvelopeJson(type, release::base64_encode(payload),
                             {SignedBy(KeyA(), payload, "application/json")});
       },
       {}, kList, Verdict::kNoValidSignature},
      {"key of 31 bytes", signed_by_a,
       [](auto* e) { e->keys = {KeyA().public_key().substr(0, 31)}; }, kList,
       Verdict::kNoValidSignature},
      {"key of 33 bytes", signed_by_a, [](auto* e) { e->keys = {KeyA().public_key() + 'x'}; },
       kList, Verdict::kNoValidSignature},
      {"no keys listed", signed_by_a, [](auto* e) { e->keys.clear(); }, kList,
       Verdict::kNoValidSignature},
      {"signed by an unlisted key", [payload] { return Envelope(payload, {&Unlisted()}); }, {},
       kList, Verdict::kNoValidSignature},
      {"key id naming another listed key", with_sig(KeyB().id(), release::base64_encode(sig_a)),
       [](auto* e) { e->keys = {KeyA().public_key(), KeyB().public_key()}; }, kList,
       Verdict::kNoValidSignature},
      {"key id in capitals", [&] {
         // Key ids are matched as exact text. An id that is present but matches no listed key
         // isn't treated like a missing one, so the correct signature doesn't help.
         std::string id = KeyA().id();
         for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return with_sig(id, release::base64_encode(sig_a))();
       },
       {}, kList, Verdict::kNoValidSignature},
      {"rotation: the old key signs", signed_by_a,
       [](auto* e) { e->keys = {KeyB().public_key(), KeyA().public_key()}; }, kList,
       Verdict::kAccepted},
      {"rotation: the new key signs", [payload] { return Envelope(payload, {&KeyB()}); },
       [](auto* e) { e->keys = {KeyA().public_key(), KeyB().public_key()}; }, kList,
       Verdict::kAccepted},
      {"an unlisted signature before a listed one",
       [payload] { return Envelope(payload, {&Unlisted(), &KeyA()}); }, {}, kList,
       Verdict::kAccepted},
      {"signed payload that is no JSON", signed_payload("not json"), {}, kList,
       Verdict::kMalformed},
      {"signed version 7.0", signed_payload(PayloadText("7.0")), {}, kList, Verdict::kMalformed},
      {"signed version as text", signed_payload(PayloadText("\"7\"")), {}, kList,
       Verdict::kMalformed},
      {"list altered by one byte", signed_by_a, {}, altered, Verdict::kListDigest},
      {"list with a byte more", signed_by_a, {}, std::string(kList) + "\n", Verdict::kListDigest},
      {"version differs", signed_payload(PayloadText("8")), {}, kList, Verdict::kVersion},
      {"version 0 offered", signed_by_a, [](auto* e) { e->version = 0; }, kList,
       Verdict::kVersion},
      {"expires now", signed_by_a, [](auto* e) { e->now = kExpires; }, kList, Verdict::kExpired},
      {"expired long ago", signed_by_a, [](auto* e) { e->now = kExpires + 86400 * 365; }, kList,
       Verdict::kExpired},
      {"expires a second from now", signed_by_a, [](auto* e) { e->now = kExpires - 1; }, kList,
       Verdict::kAccepted},
      {"expires given with an offset",
       signed_payload(PayloadText("7", "5", "\"2026-06-02T02:00:00+02:00\"")),
       [](auto* e) { e->now = kExpires; }, kList, Verdict::kExpired},
      {"serial equal to the highest accepted", signed_by_a, [](auto* e) { e->min_serial = 5; },
       kList, Verdict::kAccepted},
      {"serial below the highest accepted", signed_by_a, [](auto* e) { e->min_serial = 6; }, kList,
       Verdict::kRollback},
  };
  for (const CheckCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, so one case's change can't reach the next.
    release::Expectation expected = Expected();
    if (c.expect) c.expect(&expected);
    release::Payload payload;
    std::string detail;
    EXPECT_EQ(c.verdict, release::check_release(c.list, c.envelope(), expected, &payload, &detail))
        << release::verdict_text(c.verdict) << " / " << detail;
    // The accepted cases here all carry the default expiry; one with another expiry would need its
    // own check.
    if (c.verdict == Verdict::kAccepted) {
      EXPECT_EQ(kd_common::sha256_hex(c.list), payload.list_sha256);
      EXPECT_EQ(kExpires, payload.expires);
    }
  }
}

TEST(ReleaseCheck, AcceptedPayloadIsWhatWasSigned) {
  release::Payload payload;
  std::string detail;
  // Serial 12 is neither the default 5 nor the minimum 4, so it can only have come from the signed
  // text.
  ASSERT_EQ(Verdict::kAccepted,
            release::check_release(kList, Envelope(PayloadText("7", "12"), {&KeyA()}), Expected(),
                                   &payload, &detail));
  EXPECT_EQ(7, payload.version);
  EXPECT_EQ(12, payload.serial);
  EXPECT_EQ(kExpires, payload.expires);
}

// Envelopes written by another program (Python's json and base64, signatures by the openssl
// tool) with the key whose seed is 32 bytes of 'F'; fuzz/corpus/envelope holds them too.
TEST(ReleaseCheck, ReadsEnvelopesMadeByAnotherProgram) {
  const TestKey key(std::string(32, 'F'));
  // The stored envelopes name this id; if it didn't match, their signatures would be refused for
  // that alone.
  EXPECT_EQ("8b66e5c51ff27bf5c4e6acc4c4d071a9fa062b172fac927a5ad6d4d70cb00b8a", key.id());
  struct Case {
    const char* name;
    const char* envelope;
    Verdict verdict;
  };
  // The signatures cover fixed bytes, so changing kList, kNow, or the version or minimum serial in
  // Expected() can change these verdicts, and the texts would then have to be signed again with
  // the same seed.
  const Case kCases[] = {
      {"one signature",
       "{\"payloadType\":\"application/vnd.vela.release+json\",\"payload\":\"eyJsaXN0X3NoYTI1NiI"
       "6IjRiZWMxODg2MjdmZjg4ZmQ0ZjdjYjAxMTBmOGQ0ZmYxMzFkMjZjOWEzYzYyNTE3ZTVhNWQ2YTdmN2VjZDhiMGQ"
       "iLCJ2ZXJzaW9uIjo3LCJzZXJpYWwiOjUsImV4cGlyZXMiOiIyMDI2LTA2LTAyVDAwOjAwOjAwWiJ9\",\"signat"
       "ures\":[{\"keyid\":\"8b66e5c51ff27bf5c4e6acc4c4d071a9fa062b172fac927a5ad6d4d70cb00b8a\","
       "\"sig\":\"tjnd000dYhDo+YYURwwsCXBPVw1ZNybUT8fvnFC0f4kzBOwW4g0GgjYkbX0oCUl/C0Sk4Pgz0TtpgJ"
       "N6R7QSAQ==\"}]}",
       Verdict::kAccepted},
      {"an unlisted signature first",
       "{\"payloadType\":\"application/vnd.vela.release+json\",\"payload\":\"eyJsaXN0X3NoYTI1NiI"
       "6IjRiZWMxODg2MjdmZjg4ZmQ0ZjdjYjAxMTBmOGQ0ZmYxMzFkMjZjOWEzYzYyNTE3ZTVhNWQ2YTdmN2VjZDhiMGQ"
       "iLCJ2ZXJzaW9uIjo3LCJzZXJpYWwiOjUsImV4cGlyZXMiOiIyMDI2LTA2LTAyVDAwOjAwOjAwWiJ9\",\"signat"
       "ures\":[{\"keyid\":\"b4c1ece898ece24e24e601232f95c6a18971689a0dd669e6d78218537c21c389\","
       "\"sig\":\"44a0D1qZVK3s/XyHFHHSNIdJl51oMK5DcFR844i7PkaPIuxvnMVVbZM+5BwCuckxbAWG242FF+ZHtP"
       "efWun8Aw==\"},{\"keyid\":\"8b66e5c51ff27bf5c4e6acc4c4d071a9fa062b172fac927a5ad6d4d70cb00"
       "b8a\",\"sig\":\"tjnd000dYhDo+YYURwwsCXBPVw1ZNybUT8fvnFC0f4kzBOwW4g0GgjYkbX0oCUl/C0Sk4Pgz"
       "0TtpgJN6R7QSAQ==\"}]}",
       Verdict::kAccepted},
      {"expires with an offset and a fraction",
       "{\"payloadType\":\"application/vnd.vela.release+json\",\"payload\":\"eyJsaXN0X3NoYTI1NiI"
       "6IjRiZWMxODg2MjdmZjg4ZmQ0ZjdjYjAxMTBmOGQ0ZmYxMzFkMjZjOWEzYzYyNTE3ZTVhNWQ2YTdmN2VjZDhiMGQ"
       "iLCJ2ZXJzaW9uIjo3LCJzZXJpYWwiOjksImV4cGlyZXMiOiIyMDI2LTA2LTAyVDAxOjAwOjAwLjI1KzAxOjAwIn0"
       "=\",\"signatures\":[{\"keyid\":\"8b66e5c51ff27bf5c4e6acc4c4d071a9fa062b172fac927a5ad6d4d"
       "70cb00b8a\",\"sig\":\"l6BIE9qhyrtGzDVZLhoQnxbmkxRK2D6nJUiBzm+aEBZqK4eOKSGzs/tsDmqkj9zyXY"
       "AzpI/j0OH9p0zB4htaBg==\"}]}",
       Verdict::kAccepted},
      {"serial 3",
       "{\"payloadType\":\"application/vnd.vela.release+json\",\"payload\":\"eyJsaXN0X3NoYTI1NiI"
       "6IjRiZWMxODg2MjdmZjg4ZmQ0ZjdjYjAxMTBmOGQ0ZmYxMzFkMjZjOWEzYzYyNTE3ZTVhNWQ2YTdmN2VjZDhiMGQ"
       "iLCJ2ZXJzaW9uIjo3LCJzZXJpYWwiOjMsImV4cGlyZXMiOiIyMDI2LTA2LTAyVDAwOjAwOjAwWiJ9\",\"signat"
       "ures\":[{\"keyid\":\"8b66e5c51ff27bf5c4e6acc4c4d071a9fa062b172fac927a5ad6d4d70cb00b8a\","
       "\"sig\":\"4gPsW02USE/3mjg7KXyVrFuIR45hReDI9PgJfPaay7dy4GFeEp4iQ1jTKwpnbl8H/Y6o6m/tentTCF"
       "7RpTXNAg==\"}]}",
       Verdict::kRollback},
  };
  release::Expectation expected = Expected();
  // Swaps in the one key and keeps the rest, so the minimum serial 4 makes serial 3 a rollback.
  expected.keys = {key.public_key()};
  for (const Case& c : kCases) EXPECT_EQ(c.verdict, Check(c.envelope, expected)) << c.name;
}

TEST(ReleaseCheck, EveryVerdictHasItsOwnText) {
  // Listed by hand: a new verdict has to be added here to be covered.
  const Verdict kAll[] = {Verdict::kAccepted,         Verdict::kNoSignatureFile,
                          Verdict::kMalformed,        Verdict::kWrongPayloadType,
                          Verdict::kNoValidSignature, Verdict::kListDigest,
                          Verdict::kVersion,          Verdict::kExpired,
                          Verdict::kRollback};
  std::vector<std::string> texts;
  for (Verdict verdict : kAll) {
    const std::string text = release::verdict_text(verdict);
    // Each text is compared with those before it, so every pair is met once.
    for (const std::string& other : texts) EXPECT_NE(other, text);
    texts.push_back(text);
  }
}

}  // namespace
