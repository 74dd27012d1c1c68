// Windows command-line rules: quotes group, backslashes escape a quote only before it.
#pragma once

#include <string>
#include <vector>

namespace kd_common {

// Splits like CommandLineToArgvW: element 0 (the program) ends at the next quote or blank and
// knows no escapes; the rest follow the backslash/quote rules, and inside quotes "" gives one
// literal quote and ends the quoted part ('a"""b c' gives 'a"b' and 'c').
std::vector<std::wstring> split_command_line(const std::wstring& command_line);
// Quotes each element so that split_command_line gives the same elements back. Element 0 knows
// no escapes: a quote in it survives only when it can stand bare (not empty, no blank, not
// first); otherwise its quotes are dropped. An empty list gives an empty line.
std::wstring join_command_line(const std::vector<std::wstring>& args);

}  // namespace kd_common
