#include "kd_common/xml_text.h"

#include <tinyxml.h>

#include <cstring>

namespace kd_common {
namespace {

constexpr size_t kNone = std::string::npos;

bool StartsWith(const std::string& text, size_t at, const char* prefix) {
  return text.compare(at, std::strlen(prefix), prefix) == 0;
}

// Just past the first `end` at or after from; kNone when the text ends first.
size_t SkipPast(const std::string& text, size_t from, const char* end) {
  const size_t found = text.find(end, from);
  return found == kNone ? kNone : found + std::strlen(end);
}

// The parser's own idea of white space (isspace in the C locale).
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

size_t SkipBlanks(const std::string& text, size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at;
}

// The '<' at `at` starts an element when a name follows: an ASCII letter, '_' or any byte from
// 127 up (the parser takes those for letters). Anything else it reads as an unknown node.
bool OpensElement(const std::string& text, size_t at) {
  if (at + 1 >= text.size()) return false;
  const unsigned char c = static_cast<unsigned char>(text[at + 1]);
  const unsigned char lower = c | 0x20;
  return c >= 127 || c == '_' || (lower >= 'a' && lower <= 'z');
}

// From inside a start tag: just past its end, with *empty set when "/>" ended it; kNone when the
// text ends first. A value is quoted only when a quote follows "=" (blanks allowed between); an
// unquoted value runs to a blank or '>', so a '/' inside it does not make the element empty.
size_t EndOfStartTag(const std::string& text, size_t at, bool* empty) {
  *empty = false;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '>') return at + 1;
    if (c == '/' && at + 1 < text.size() && text[at + 1] == '>') {
      *empty = true;
      return at + 2;
    }
    if (c != '=') {
      ++at;
      continue;
    }
    at = SkipBlanks(text, at + 1);
    if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
      const char quote[2] = {text[at], '\0'};
      at = SkipPast(text, at + 1, quote);
      if (at == kNone) return kNone;
    } else {
      while (at < text.size() && !IsBlank(text[at]) && text[at] != '>') ++at;
    }
  }
  return kNone;
}

}  // namespace

bool NestingWithin(const std::string& text, size_t max_depth) {
  size_t depth = 0;
  for (size_t at = text.find('<'); at != kNone; at = text.find('<', at)) {
    if (StartsWith(text, at, "<!--")) {
      at = SkipPast(text, at + 4, "-->");
    } else if (StartsWith(text, at, "<![CDATA[")) {
      at = SkipPast(text, at + 9, "]]>");
    } else if (StartsWith(text, at, "</")) {
      // Above the document element the parser skips an end tag like any unknown node.
      if (depth > 0) --depth;
      at = SkipPast(text, at + 2, ">");
    } else if (!OpensElement(text, at)) {
      // Declarations, processing instructions and stray '<': the parser stops at the first '>'.
      at = SkipPast(text, at + 1, ">");
    } else {
      // An empty element lies one level down as well, though nothing lies below it.
      if (depth + 1 > max_depth) return false;
      bool empty = false;
      at = EndOfStartTag(text, at + 1, &empty);
      if (!empty) ++depth;
    }
    if (at == kNone) break;
  }
  return true;
}

void ParseXmlText(const std::string& text, TiXmlDocument* doc) {
  constexpr size_t kParserPadding = 16;
  std::string padded;
  padded.reserve(text.size() + kParserPadding);
  padded.append(text).append(kParserPadding, '\0');
  doc->Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
}

}  // namespace kd_common
