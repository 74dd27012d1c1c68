/*
 * Turns a tool's flag table into getopt_long records, then walks the command line and runs the
 * matching setter for each option as it is met. Setters write straight into the caller's
 * variables, so options ahead of a bad one have already taken effect when kBad comes back. The
 * caller passes any result but kRun to NonRunExit for the printed text and the exit code.
 */
#include "common/tool_flags.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vela_tool {

namespace {

// getopt_long's return values for the table's options start past every character.
constexpr int kFirstFlag = 0x100;
constexpr int kHelpFlag = 'h';
// Just below kFirstFlag, so it cannot collide with a table index.
constexpr int kVersionFlag = 0xff;

// The records hold pointers into names and flags points into the caller's table, so both must stay
// in place and unchanged while getopt_long runs.
struct LongOptions {
  std::vector<std::string> names;  // without "--"; storage for the option records' names
  std::vector<const Flag*> flags;  // by getopt_long's return value - kFirstFlag
  std::vector<option> records;     // ends with the all-zero record getopt_long wants
};

void Build(const FlagTable& table, LongOptions& out) {
  out.names.reserve(table.size() + 2);
  for (const auto& entry : table) {
    out.names.push_back(entry.first.substr(entry.first.compare(0, 2, "--") == 0 ? 2 : 0));
    out.flags.push_back(&entry.second);
  }
  // A second loop, because c_str() pointers are taken only once names has stopped growing.
  for (size_t i = 0; i < out.flags.size(); ++i) {
    out.records.push_back({out.names[i].c_str(),
                           out.flags[i]->takes_value ? required_argument : no_argument, nullptr,
                           kFirstFlag + static_cast<int>(i)});
  }
  // A table with its own --help keeps it, and its setter runs instead of the built-in answer.
  if (table.count("--help") == 0) out.records.push_back({"help", no_argument, nullptr, kHelpFlag});
  if (table.count("--version") == 0) {
    out.records.push_back({"version", no_argument, nullptr, kVersionFlag});
  }
  out.records.push_back({nullptr, 0, nullptr, 0});
}

// getopt_long answered '?': an unknown or ambiguous option, or a value given to an option that
// takes none (optopt then names that option).
std::string UnknownOptionMessage(char** argv) {
  const std::string word = argv[optind - 1];
  if (word.compare(0, 2, "--") != 0) {
    return "unknown option -" + std::string(1, static_cast<char>(optopt));
  }
  const size_t equals = word.find('=');
  const std::string name = word.substr(0, equals);
  // For "--quiet=1", where --quiet takes no value, optopt holds that option's return value and the
  // message names "--quiet" without "=1". An unknown long option leaves optopt at 0.
  if (optopt != 0 && equals != std::string::npos) return "option " + name + " takes no value";
  return "unknown option " + name;
}

}  // namespace

// The setter keeps a reference, so target must outlive each table holding it.
FlagSetter SetText(std::string& target) {
  return [&target](const std::string& v) {
    target = v;
    return true;
  };
}

FlagSetter SetNonEmptyText(std::string& target) {
  return [&target](const std::string& v) {
    // The target is overwritten even when the value is refused.
    target = v;
    return !v.empty();
  };
}

FlagSetter SetTrue(bool& target) {
  return [&target](const std::string&) {
    target = true;
    return true;
  };
}

bool ParseInt64(const std::string& text, int64_t min, int64_t max, int64_t& out) {
  if (text.empty()) return false;
  // strtoll reports overflow only through errno and never clears it, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < min || value > max) return false;
  out = value;
  return true;
}

CommandLine ParseFlags(int argc, char** argv, const FlagTable& flags, std::string& error,
                       std::vector<std::string>* operands) {
  LongOptions options;
  Build(flags, options);
  error.clear();
  // ':' first: a missing value is reported as ':' and nothing is printed by getopt_long itself;
  // '-': words that are not options come back in order as value 1.
  opterr = 0;
  optind = 1;
  for (;;) {
    const int got = getopt_long(argc, argv, "-:h", options.records.data(), nullptr);
    if (got == -1) break;
    if (got == kHelpFlag) return CommandLine::kHelp;
    if (got == kVersionFlag) return CommandLine::kVersion;
    if (got == 1) {
      if (operands == nullptr) {
        error = std::string("unexpected argument '") + optarg + "'";
        return CommandLine::kBad;
      }
      operands->push_back(optarg);
      continue;
    }
    if (got == ':') {
      error = "option " + std::string(argv[optind - 1]) + " needs a value";
      return CommandLine::kBad;
    }
    // '?' lies below kFirstFlag and ends here; 0x102 would pass as index 2 in a table of three or
    // more.
    if (got < kFirstFlag || got - kFirstFlag >= static_cast<int>(options.flags.size())) {
      error = UnknownOptionMessage(argv);
      return CommandLine::kBad;
    }
    const size_t index = static_cast<size_t>(got - kFirstFlag);
    // optarg is null for an option that stands alone.
    const std::string value = optarg ? optarg : "";
    if (!options.flags[index]->set(value)) {
      error = "bad value for --" + options.names[index] + ": '" + value + "'";
      return CommandLine::kBad;
    }
  }
  // Words after "--" are operands too.
  for (int i = optind; i < argc; ++i) {
    if (operands == nullptr) {
      error = std::string("unexpected argument '") + argv[i] + "'";
      return CommandLine::kBad;
    }
    operands->push_back(argv[i]);
  }
  return CommandLine::kRun;
}

int NonRunExit(const ToolInfo& tool, CommandLine parsed, const std::string& error) {
  switch (parsed) {
    case CommandLine::kHelp:
      std::fputs(tool.usage, stdout);
      return 0;
    case CommandLine::kVersion:
      std::printf("%s %s\n", tool.name, tool.version);
      return 0;
    default:
      std::fprintf(stderr, "%s: %s (see %s --help)\n", tool.name, error.c_str(), tool.name);
      return 2;
  }
}

}  // namespace vela_tool
