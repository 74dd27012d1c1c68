// Flag tables for the tools' command lines: each tool maps its flags to setters on its own
// options struct and lets ParseFlags walk argv.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace vela_tool {

// Gets the flag's value ("" for a flag that stands alone); false rejects the value.
using FlagSetter = std::function<bool(const std::string&)>;

struct Flag {
  bool takes_value;
  FlagSetter set;
};

using FlagTable = std::map<std::string, Flag>;

FlagSetter SetText(std::string& target);          // any value, empty included
FlagSetter SetNonEmptyText(std::string& target);  // rejects an empty value
FlagSetter SetTrue(bool& target);

// Decimal integer in [min, max]; false on anything else (empty, trailing text, overflow).
bool ParseInt64(const std::string& text, int64_t min, int64_t max, int64_t& out);

template <typename Int>
FlagSetter SetInt(Int& target, int64_t min, int64_t max) {
  return [&target, min, max](const std::string& v) {
    int64_t value = 0;
    if (!ParseInt64(v, min, max, value)) return false;
    target = static_cast<Int>(value);
    return true;
  };
}

// Applies argv[1..] to the table. False with a message on an unknown flag, a missing or bad
// value; --help / -h gives false with an empty message.
bool ParseFlags(int argc, char** argv, const FlagTable& flags, std::string& error);

// Exit code of a tool whose command line did not parse: the usage on stdout and 0 for --help
// (empty error), otherwise "<tool>: <error> (see --help)" on stderr and 2.
int UsageExit(const char* tool, const std::string& error, const char* usage);

}  // namespace vela_tool
