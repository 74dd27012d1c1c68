// Feeds arbitrary bytes to the hexadecimal and RC4 helpers: they must never crash, and
// EncryptToHex followed by DecryptFromHex must give the input back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kd_common/text.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kd_common;
  // The first byte picks the key length; the key is taken from the front of the rest.
  if (size == 0) return 0;
  const size_t key_length = std::min<size_t>(data[0] % 17, size - 1);
  const char* key = reinterpret_cast<const char*>(data + 1);
  const char* text = reinterpret_cast<const char*>(data + 1 + key_length);
  const size_t text_length = size - 1 - key_length;

  // Arbitrary text as hexadecimal: never more bytes than pairs (a lone digit counts as one).
  std::vector<unsigned char> decoded(text_length / 2 + 1);
  const size_t n = hex_decode(decoded.data(), decoded.size(), text, text_length);
  Check(n <= (text_length + 1) / 2);
  const std::string plain = DecryptFromHex(text, text_length, key, key_length);
  Check(key_length == 0 ? plain.empty() : plain.size() == n);

  // RC4 is its own inverse, in place or not.
  if (key_length > 0 && text_length > 0) {
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    const auto* key_bytes = reinterpret_cast<const unsigned char*>(key);
    std::vector<unsigned char> once(text_length);
    Check(rc4_crypt(once.data(), once.size(), in, text_length, key_bytes, key_length) ==
          text_length);
    Check(rc4_crypt(once.data(), once.size(), once.data(), once.size(), key_bytes, key_length) ==
          text_length);
    Check(std::equal(once.begin(), once.end(), in));
  }

  // Round trip through the enciphered hexadecimal form.
  const std::string hex = EncryptToHex(text, text_length, key, key_length);
  if (key_length == 0 || text_length == 0) {
    Check(hex.empty());
    return 0;
  }
  Check(hex.size() == 2 * text_length);
  Check(hex.find_first_not_of("0123456789ABCDEF") == std::string::npos);
  Check(DecryptFromHex(hex.data(), hex.size(), key, key_length) == std::string(text, text_length));

  // hex_encode into a buffer of any size writes only whole bytes that fit.
  std::vector<char> out(text_length);
  Check(hex_encode(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text),
                   text_length) == (text_length / 2) * 2);
  return 0;
}
