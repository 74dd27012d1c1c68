// The text of log lines: the header, the scrambled form, and reading a line back. Shared by the
// logger and the log reader; pure functions, no files.
#pragma once

#include <cstdint>
#include <string>

#include "kd_common/other/other.h"

namespace kd_common {
namespace log_format {

// The bare file name of a source path: the text after its last "\" or "/".
std::string source_file_name(const std::string& path);

// "[name][level][YYYY/MM/DD hh:mm:ss.mmm][tid%7ld][source][function][line]", no trailing blank.
// The clear form of a line is this, a blank, the message and a line feed.
std::string line_header(const std::string& name, const char* level_text, const LogStamp& stamp,
                        const std::string& source, const std::string& function, int line);

// RC4 under key (a fresh keystream per text), then upper-case hexadecimal; "" for "".
std::string scramble(const std::string& text, const std::string& key);
// The inverse of scramble. False when hex is not an even-length run of hexadecimal digits.
bool unscramble(const std::string& hex, const std::string& key, std::string* text);

// The length of the line header that text starts with, or std::string::npos when it does not
// start with one. whole: the header must be all of text (the scrambled form's header half);
// otherwise a blank must follow it (the clear form).
size_t header_length(const std::string& text, bool whole);

enum class LineKind {
  kClear,        // a clear line, returned unchanged
  kScrambled,    // "HEX-HEX" that decodes to a header under the key
  kUndecodable,  // anything else (damaged, not a log line, or another key)
};

// Reads one line (without its line end; a trailing "\r" is dropped) back into the clear form
// without the line feed: header, a blank, message.
LineKind decode_line(const std::string& line, const std::string& key, std::string* clear);

}  // namespace log_format
}  // namespace kd_common
