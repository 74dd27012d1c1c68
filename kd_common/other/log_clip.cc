// Bodies from outside as a log line may carry them.
#include <string>

#include "kd_common/other/other.h"

namespace kd_common {

namespace {

// Enough of any real answer to see what went wrong; an answer of many megabytes would make
// one line of that size in the day file.
constexpr size_t kLoggedTextLimit = 64 * 1024;

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string clip_for_log(const std::string& text) {
  if (text.size() <= kLoggedTextLimit) return text;
  size_t cut = kLoggedTextLimit;
  // A UTF-8 character that straddles the cut is left out whole (it has at most four bytes).
  for (int back = 0; back < 3 && cut > 0 && is_utf8_continuation(text[cut]); ++back) --cut;
  return text.substr(0, cut) + " ... (" + std::to_string(text.size() - cut) +
         " more bytes not logged)";
}

}  // namespace kd_common
