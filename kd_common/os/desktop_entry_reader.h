// Reading the key files of freedesktop.org desktops (desktop entries, mimeapps.list,
// mimeinfo.cache): groups of "key=value" lines. Linux only: the Windows build has no caller.
#pragma once

#include <string>
#include <vector>

namespace kd_common {
namespace os {

// The text in ASCII lower case; the text without its leading and trailing blanks and CRs.
std::string lower_ascii(std::string text);
std::string trim_blanks(const std::string& text);

// A string value with its escapes (\s \n \t \r \\) undone.
std::string unescape_entry_value(const std::string& value);
// The program of an Exec value (already unescaped): its first word, quoted or not, with the
// quoting and a doubled "%" undone.
std::string exec_program(const std::string& exec);

// The trimmed values of `key` in the group whose header line is `group` ("[Desktop Entry]"),
// in the order they stand; with fold_case keys are compared in lower case (`key` given so).
std::vector<std::string> group_values(const std::string& text, const std::string& group,
                                      const std::string& key, bool fold_case);
// The ";"-separated items of a list value, empty ones left out.
std::vector<std::string> list_items(const std::string& value);

}  // namespace os
}  // namespace kd_common
