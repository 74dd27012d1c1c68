/*
 * Turns bytes into lower-case MD5 text through OpenSSL and text into a JSON value through jsoncpp;
 * the two functions share no state.
 */
#include "support/release_fixture.h"

#include <openssl/evp.h>

#include <sstream>

namespace vela_test {

std::string Md5HexLower(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, so byte 0x0a gives "0a" and keeps its zero.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  if (!Json::parseFromStream(builder, in, &value, &errors)) return Json::Value();
  return value;
}

}  // namespace vela_test
