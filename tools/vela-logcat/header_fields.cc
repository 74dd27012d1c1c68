#include "header_fields.h"

#include <cstdlib>
#include <cstring>

namespace vela_logcat {
namespace {

const char* const kLevelTexts[] = {"ALL",   " INFO", "DEBUG", " WARN",
                                   "ERROR", "FATAL", " OFF ", "NO_LEVEL"};
// "YYYY/MM/DD hh:mm:ss.mmm" between the level's and the thread's brackets.
constexpr size_t kStampLength = 23;

std::string trimmed(const char* text) {
  std::string out = text;
  out.erase(0, out.find_first_not_of(' '));
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

// The level text at pos when a whole "<level>][<stamp>][tid" follows; its length, or 0.
size_t level_at(const std::string& header, size_t pos, std::string* level) {
  for (const char* text : kLevelTexts) {
    const size_t length = std::strlen(text);
    if (header.compare(pos, length, text) != 0) continue;
    const size_t stamp = pos + length + 2;
    if (header.compare(pos + length, 2, "][") != 0 ||
        header.compare(stamp + kStampLength, 5, "][tid") != 0)
      continue;
    *level = trimmed(text);
    return length;
  }
  return 0;
}

}  // namespace

bool read_header_fields(const std::string& header, HeaderFields* fields) {
  if (header.empty() || header[0] != '[') return false;
  // The name is free text: the first "][" followed by a level and a stamp ends it.
  for (size_t at = header.find("][", 1); at != std::string::npos; at = header.find("][", at + 1)) {
    const size_t length = level_at(header, at + 2, &fields->level);
    if (length == 0) continue;
    fields->name = header.substr(1, at - 1);
    const size_t tid = at + 2 + length + 2 + kStampLength + 5;
    fields->thread = std::strtol(header.c_str() + tid, nullptr, 10);
    return true;
  }
  return false;
}

}  // namespace vela_logcat
