// The tools' command lines, parsed by the system's getopt_long: each tool maps its long options
// to setters on its own options struct; --help and --version are answered here for every tool.
// Both "--name value" and "--name=value" are accepted, and so is any unambiguous prefix of a
// name, as getopt_long does.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vela_tool {

// Gets the option's value ("" for an option that stands alone); false rejects the value.
using FlagSetter = std::function<bool(const std::string&)>;

struct Flag {
  bool takes_value;
  FlagSetter set;
};

// Keyed by the option's full spelling, "--name".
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

// What a command line asks for.
enum class CommandLine {
  kRun,      // options applied: the tool does its work
  kHelp,     // --help or -h
  kVersion,  // --version (unless the table has its own)
  kBad,      // a usage error, described in the error text
};

// Name, version and usage text of a tool, for --help, --version and usage errors.
struct ToolInfo {
  const char* name;
  const char* version;
  const char* usage;
};

// Applies argv[1..] to the table. Words that are not options go to *operands, or are a usage
// error when operands is null; "--" ends the options. An unknown option, a missing or refused
// value gives kBad with a one-line message naming the option. Not thread-safe: getopt_long
// keeps its place in process-wide variables.
CommandLine ParseFlags(int argc, char** argv, const FlagTable& flags, std::string& error,
                       std::vector<std::string>* operands = nullptr);

// The exit code of a command line that does not run, after printing what it asks for: the
// usage on stdout and 0 (kHelp), "<tool> <version>" on stdout and 0 (kVersion), or
// "<tool>: <error> (see <tool> --help)" on stderr and 2 (kBad).
int NonRunExit(const ToolInfo& tool, CommandLine parsed, const std::string& error);

}  // namespace vela_tool
