/*
 * Turns the command line into Options. parse_options loops over getopt_long and hands list values
 * to set_levels, set_processes and set_threads, which check the text and fill the filters. A bad
 * value ends the loop through fail, which prints the line for stderr, while refusal words the
 * message for options that getopt_long itself rejects. level_number maps a level name to the
 * number that ranks it, for --level as well as for code outside.
 */
#include "options.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kd_common/build_settings.h"

namespace vela_logcat {

const char kUsage[] =
    "usage: vela-logcat [OPTION]... PATH...\n"
    "Prints the launcher's day files in clear, scrambled and clear lines mixed. PATH is a day\n"
    "file or a log folder (every day file in it, day by day).\n"
    "  -k, --key=KEY        the scramble key (default: the build's key)\n"
    "  -f, --follow         keep printing records as they are written, and go on to the next\n"
    "                       day's file when it appears; a folder's new day files are picked up\n"
    "  -l, --level=LEVEL    records of LEVEL and above (INFO < DEBUG < WARN < ERROR < FATAL,\n"
    "                       the launcher's ranking), or of exactly the levels of a list\n"
    "                       (ERROR,INFO); ALL, OFF and NO_LEVEL are levels too\n"
    "  -p, --process=NAME   records of the process named NAME (the first bracket: the\n"
    "                       executable's name, e.g. velalauncher or __update__); a list too\n"
    "  -t, --tid=N          records of thread N (the tid column; on Linux a process's main\n"
    "                       thread has the process's id); a list too\n"
    "  -h, --help           this text\n"
    "  -V, --version        the tool's version\n"
    "Bytes that would act on a terminal are shown escaped (\\x1b, \\u0085); a record longer than\n"
    "1 MiB is cut, with a line saying how much was left out. A line that belongs to no record\n"
    "is shown as \"?? undecodable line N: ...\". A count per file goes to stderr.\n"
    "Exit: 0 every line read, 1 some undecodable, 2 a usage error or a path that cannot be read.\n";

const char kVersion[] = "vela-logcat " VELA_LOGCAT_VERSION "\n";

namespace {

struct LevelName {
  const char* name;
  int32_t number;
};
// The numbers rank the levels: INFO stands below DEBUG, so a DEBUG threshold leaves INFO out. ALL
// and OFF take the two ends of the int32_t range. NO_LEVEL has no entry, so set_levels has to
// accept it by name.
const LevelName kLevels[] = {
    {"ALL", INT32_MIN}, {"INFO", 10000},  {"DEBUG", 20000},   {"WARN", 30000},
    {"ERROR", 40000},   {"FATAL", 50000}, {"OFF", INT32_MAX},
};

std::string upper(std::string text) {
  // toupper is undefined for negative values other than EOF, which a plain char may hold for
  // non-ASCII bytes.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// "a,b,,c" -> {"a", "b", "c"}.
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
    if (!item.empty()) items.push_back(item);
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

bool fail(const std::string& message) {
  std::fprintf(stderr, "vela-logcat: %s (see --help)\n", message.c_str());
  return false;
}

// A repeated --level replaces the earlier one, whereas --process and --tid add to theirs. "warn"
// gives threshold 30000 and no names; "error,info" gives the set {"ERROR", "INFO"}; "ERROR,ERROR"
// counts as a list and so wants ERROR alone.
bool set_levels(const std::string& value, Filters* filters) {
  const std::vector<std::string> names = split_list(value);
  if (names.empty()) return fail("--level needs a level name");
  filters->levels.clear();
  for (const std::string& given : names) {
    const std::string name = upper(given);
    int32_t number = 0;
    if (!level_number(name, &number) && name != "NO_LEVEL")
      return fail("unknown level '" + given + "'");
    filters->levels.insert(name);
  }
  // One name is a threshold; a list names the levels wanted.
  filters->by_threshold = names.size() == 1 && upper(names[0]) != "NO_LEVEL";
  if (filters->by_threshold) {
    level_number(upper(names[0]), &filters->threshold);
    filters->levels.clear();
  }
  return true;
}

bool set_processes(const std::string& value, Filters* filters) {
  const std::vector<std::string> names = split_list(value);
  if (names.empty()) return fail("--process needs a name");
  filters->processes.insert(names.begin(), names.end());
  return true;
}

bool set_threads(const std::string& value, Filters* filters) {
  const std::vector<std::string> ids = split_list(value);
  if (ids.empty()) return fail("--tid needs a thread id");
  for (const std::string& id : ids) {
    char* end = nullptr;
    // strtol sets errno only on failure, so a stale value would refuse a good id. The end pointer
    // then catches "abc" (nothing read) and "12x" (text left over).
    errno = 0;
    const long number = std::strtol(id.c_str(), &end, 10);
    if (errno != 0 || end == id.c_str() || *end != '\0')
      return fail("--tid takes numbers, not '" + id + "'");
    filters->threads.insert(number);
  }
  return true;
}

// With a null flag getopt_long returns the last column, so long and short forms share the cases in
// parse_options. The null entry ends the table both for getopt_long and for the loop in refusal.
const struct option kLongOptions[] = {
    {"key", required_argument, nullptr, 'k'},   {"follow", no_argument, nullptr, 'f'},
    {"level", required_argument, nullptr, 'l'}, {"process", required_argument, nullptr, 'p'},
    {"tid", required_argument, nullptr, 't'},   {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},     {nullptr, 0, nullptr, 0},
};
// The leading colon makes a short option's missing value come back as ':' instead of '?'; both
// reach the default case. A colon after a letter marks an option that takes a value.
const char kShortOptions[] = ":k:fl:p:t:hV";

// The message for an option getopt_long refused. It leaves the option in argv[optind - 1] but
// tells a missing value from a value given to a flag differently from one C library to the
// next, so the option is looked at here.
std::string refusal(const char* arg, int unknown_short) {
  const std::string text = arg;
  if (text.compare(0, 2, "--") == 0) {
    const size_t equals = text.find('=');
    const std::string name = text.substr(0, equals);
    for (const struct option* o = kLongOptions; o->name != nullptr; ++o) {
      if (name != std::string("--") + o->name) continue;
      if (o->has_arg == no_argument) return "option '" + name + "' takes no value";
      return "option '" + name + "' needs a value";
    }
    return "unknown option '" + name + "'";
  }
  // The search skips the leading colon. strchr would match 0 at the terminator and ':' at a
  // marker, so neither may count as known. 'k' is followed by ':' and needs a value; 'z' is not
  // found and is unknown.
  const char* known = std::strchr(kShortOptions + 1, unknown_short);
  if (unknown_short != 0 && unknown_short != ':' && known != nullptr && known[1] == ':')
    return std::string("option '-") + static_cast<char>(unknown_short) + "' needs a value";
  return std::string("unknown option '-") + static_cast<char>(unknown_short) + "'";
}

}  // namespace

bool level_number(const std::string& name, int32_t* number) {
  const std::string wanted = upper(name);
  for (const LevelName& level : kLevels) {
    if (wanted == level.name) {
      *number = level.number;
      return true;
    }
  }
  return false;
}

ParseResult parse_options(int argc, char** argv, Options* options) {
  options->key = kd_common::build_settings::kLogScrambleKey;
  opterr = 0;  // our own one-line messages
  bool ok = true;
  bool help = false;
  bool version = false;
  // ok is tested first, so no further argument is read after a failure and only one message is
  // printed.
  for (int c; ok && (c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1;) {
    switch (c) {
      case 'k':
        options->key = optarg;
        if (options->key.empty()) ok = fail("--key needs a non-empty key");
        break;
      case 'f':
        options->follow = true;
        break;
      case 'l':
        ok = set_levels(optarg, &options->filters);
        break;
      case 'p':
        ok = set_processes(optarg, &options->filters);
        break;
      case 't':
        ok = set_threads(optarg, &options->filters);
        break;
      case 'h':
        help = true;
        break;
      case 'V':
        version = true;
        break;
      default:
        ok = fail(refusal(optind > 0 ? argv[optind - 1] : "", optopt));
        break;
    }
  }
  // An error wins over help, and help over version. All three are settled before a path is
  // required, so "-h" works alone.
  if (!ok) return ParseResult::kError;
  if (help) return ParseResult::kHelp;
  if (version) return ParseResult::kVersion;
  // By default getopt_long moves the other arguments behind the options, so the paths run from
  // optind to the end in their given order.
  for (int i = optind; i < argc; ++i) options->paths.push_back(argv[i]);
  if (options->paths.empty()) {
    fail("no day file or log folder given");
    return ParseResult::kError;
  }
  return ParseResult::kRun;
}

}  // namespace vela_logcat
