// Feeds arbitrary text to base64_decode in both modes: it must never crash, a text with a line
// break never decodes in single-line mode, and what decodes encodes back to the same digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kd_common/text.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string WithoutLineBreaks(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

// Decoded bytes encode back to the digits, up to the unused low bits of the last digit.
void CheckRoundTrip(const std::string& text, const std::string& decoded) {
  if (decoded.empty()) return;
  const std::string digits = WithoutLineBreaks(text);
  const std::string again = fuzz::Base64(decoded);
  Check(again.size() == digits.size());
  const size_t last = digits.find_first_of('=') == std::string::npos
                          ? digits.size() - 1
                          : digits.find_first_of('=') - 1;
  Check(again.compare(0, last, digits, 0, last) == 0);
  Check(again.compare(last + 1, std::string::npos, digits, last + 1, std::string::npos) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string single = kd_common::base64_decode(text, true);
  const std::string multi = kd_common::base64_decode(text, false);
  if (text.find_first_of("\r\n") != std::string::npos) {
    Check(single.empty());
  } else {
    Check(single == multi);
  }
  CheckRoundTrip(text, single);
  CheckRoundTrip(text, multi);
  return 0;
}
