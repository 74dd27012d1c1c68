/*
 * Builds signed release documents: a compact JSON payload carrying the SHA-256 of an update list,
 * and a DSSE envelope around it signed with an Ed25519 key. The constructor generates the key, and
 * the const methods only read it to export it or to sign. Envelope signs the payload's bytes as
 * given and stores the same bytes in Base64, so ReleasePayload's string goes in unchanged. OpenSSL
 * failures in key generation, raw key export and signing throw, while WritePem returns false.
 */
#include "support/release_signer.h"

#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "support/base64.h"

namespace vela_test {
namespace {

constexpr const char* kPayloadType = "application/vnd.vela.release+json";

std::string Hex(const unsigned char* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < count; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 15]);
  }
  return hex;
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return Hex(digest, size);
}

std::string RawPublicKey(EVP_PKEY* key) {
  unsigned char raw[32];
  size_t size = sizeof(raw);
  // size goes in as the buffer's capacity and comes back as the bytes written; an Ed25519 public
  // key is 32 bytes long.
  if (EVP_PKEY_get_raw_public_key(key, raw, &size) != 1) throw std::runtime_error("public key");
  return std::string(reinterpret_cast<char*>(raw), size);
}

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

}  // namespace

TestReleaseKey::TestReleaseKey() {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1)
    throw std::runtime_error("Ed25519 key generation");
  EVP_PKEY_CTX_free(ctx);
  // Copies of a TestReleaseKey share this one key, which is freed with the last of them.
  key_.reset(key, EVP_PKEY_free);
}

std::string TestReleaseKey::PublicKeyBase64() const { return Base64(RawPublicKey(key_.get())); }

bool TestReleaseKey::WritePem(const std::string& path) const {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written =
      PEM_write_PrivateKey(file, key_.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose runs first, so the file is closed even after a failed PEM write, and an error while
  // flushing counts as a failure too.
  return std::fclose(file) == 0 && written;
}

std::string TestReleaseKey::Envelope(const std::string& payload) const {
  const std::string type = kPayloadType;
  // The lengths are decimal byte counts: the payload "{}" gives "DSSEv1 33
  // application/vnd.vela.release+json 2 {}".
  const std::string message = "DSSEv1 " + std::to_string(type.size()) + " " + type + " " +
                              std::to_string(payload.size()) + " " + payload;
  unsigned char signature[64];
  size_t size = sizeof(signature);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so the digest argument is null and the whole message goes
  // through one call.
  const bool signed_ok =
      ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get()) == 1 &&
      EVP_DigestSign(ctx, signature, &size, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!signed_ok) throw std::runtime_error("Ed25519 signing");
  Json::Value entry(Json::objectValue);
  entry["keyid"] = Sha256Hex(RawPublicKey(key_.get()));
  entry["sig"] = Base64(std::string(reinterpret_cast<char*>(signature), size));
  Json::Value root(Json::objectValue);
  root["payloadType"] = type;
  root["payload"] = Base64(payload);
  root["signatures"].append(entry);
  return Compact(root);
}

std::string ReleasePayload(const std::string& list, int64_t version, int64_t serial,
                           int64_t expires) {
  const std::time_t when = static_cast<std::time_t>(expires);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &when);
#else
  gmtime_r(&when, &utc);
#endif
  char text[32];
  // UTC to the second: expires 86400 gives "1970-01-02T00:00:00Z".
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  Json::Value root(Json::objectValue);
  root["list_sha256"] = Sha256Hex(list);
  root["version"] = static_cast<Json::Int64>(version);
  root["serial"] = static_cast<Json::Int64>(serial);
  root["expires"] = text;
  return Compact(root);
}

int64_t SecondsFromNow(int64_t days) {
  return static_cast<int64_t>(std::time(nullptr)) + days * 86400;
}

}  // namespace vela_test
