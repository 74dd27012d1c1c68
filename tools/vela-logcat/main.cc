// vela-logcat [--key KEY] FILE...
//
// Prints every line of the given day files in clear: clear lines as they are, scrambled lines
// ("HEX-HEX") decoded to the header, a blank and the message. A line that does not decode is
// printed as "?? undecodable line N: <line>". Exit code 0 when every line decoded, 1 when some
// did not, 2 on a usage error or a file that cannot be read. A summary per file goes to stderr.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kd_common/build_settings.h"
#include "kd_common/os/file_stream.h"
#include "kd_common/other/log_format.h"

namespace {

constexpr int kExitAllDecoded = 0;
constexpr int kExitUndecodable = 1;
constexpr int kExitUsage = 2;
constexpr size_t kChunk = 1 << 16;

const char kUsage[] =
    "usage: vela-logcat [--key KEY] FILE...\n"
    "Prints launcher day files in clear. KEY: the scramble key (default: the build's key).\n";

struct Options {
  std::string key = kd_common::build_settings::kLogScrambleKey;
  std::vector<std::string> files;
  bool help = false;
};

// False on a usage error.
bool parse_options(int argc, char** argv, Options* options) {
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (only_files || arg.empty() || arg[0] != '-') {
      options->files.push_back(arg);
    } else if (arg == "--") {
      only_files = true;
    } else if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (arg == "--key" && i + 1 < argc) {
      options->key = argv[++i];
    } else if (arg.compare(0, 6, "--key=") == 0) {
      options->key = arg.substr(6);
    } else {
      return false;
    }
  }
  return options->help || (!options->files.empty() && !options->key.empty());
}

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

struct Counts {
  size_t lines = 0;
  size_t undecodable = 0;
};

void print_line(const std::string& line, const std::string& key, Counts* counts) {
  ++counts->lines;
  std::string clear;
  if (kd_common::log_format::decode_line(line, key, &clear) !=
      kd_common::log_format::LineKind::kUndecodable) {
    print(clear + "\n");
    return;
  }
  ++counts->undecodable;
  std::string original = line;
  if (!original.empty() && original.back() == '\r') original.pop_back();
  print("?? undecodable line " + std::to_string(counts->lines) + ": " + original + "\n");
}

// Prints one file line by line; a last line without a line feed counts too. False when the
// file cannot be opened or read.
bool print_file(const std::string& path, const std::string& key, Counts* counts) {
  kd_common::os::FileStream file;
  if (!file.Open(path, true)) return false;
  std::vector<char> chunk(kChunk);
  std::string pending;
  for (;;) {
    const int64_t got = file.Read(chunk.data(), chunk.size());
    if (got < 0) return false;
    if (got == 0) break;
    pending.append(chunk.data(), static_cast<size_t>(got));
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      print_line(pending.substr(start, end - start), key, counts);
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) print_line(pending, key, counts);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, &options)) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return kExitAllDecoded;
  }
  int exit_code = kExitAllDecoded;
  for (const std::string& path : options.files) {
    Counts counts;
    const bool read = print_file(path, options.key, &counts);
    std::fflush(stdout);
    if (!read) {
      std::fprintf(stderr, "vela-logcat: cannot read %s\n", path.c_str());
      exit_code = kExitUsage;
      continue;
    }
    std::fprintf(stderr, "%s: %zu lines, %zu undecodable\n", path.c_str(), counts.lines,
                 counts.undecodable);
    if (counts.undecodable > 0 && exit_code == kExitAllDecoded) exit_code = kExitUndecodable;
  }
  return exit_code;
}
