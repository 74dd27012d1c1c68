// The command line of vela-logcat.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vela_logcat {

// Which records are printed; an empty set lets every value through.
struct Filters {
  bool by_threshold = false;
  int32_t threshold = 0;            // with by_threshold: levels ranking at or above it
  std::set<std::string> levels;     // otherwise: exactly these level names ("INFO", "NO_LEVEL")
  std::set<std::string> processes;  // the first bracket of a record: the executable's name
  std::set<long> threads;           // the "tid" column
};

struct Options {
  std::string key;
  std::vector<std::string> paths;  // day files and log folders, in the order given
  bool follow = false;
  Filters filters;
};

enum class ParseResult {
  kRun,
  kHelp,     // usage printed to stdout
  kVersion,  // version printed to stdout
  kError,    // one line printed to stderr
};

// Reads argv into *options (getopt_long: "--name value" and "--name=value"; options and paths
// may be mixed, "--" ends the options). On kError the line explaining it has been printed.
ParseResult parse_options(int argc, char** argv, Options* options);

// The level number of a level name written in a record (" INFO" trimmed, case ignored), or
// false for a name that is none of them; NO_LEVEL has no number and gives false too.
bool level_number(const std::string& name, int32_t* number);

extern const char kUsage[];
extern const char kVersion[];

}  // namespace vela_logcat
