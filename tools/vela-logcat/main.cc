// vela-logcat [OPTION]... PATH...: prints the launcher's day files in clear (see kUsage).
#include <cstdio>

#include "options.h"
#include "reading.h"

int main(int argc, char** argv) {
  vela_logcat::Options options;
  switch (vela_logcat::parse_options(argc, argv, &options)) {
    case vela_logcat::ParseResult::kHelp:
      std::fputs(vela_logcat::kUsage, stdout);
      return 0;
    case vela_logcat::ParseResult::kVersion:
      std::fputs(vela_logcat::kVersion, stdout);
      return 0;
    case vela_logcat::ParseResult::kError:
      return 2;
    case vela_logcat::ParseResult::kRun:
      break;
  }
  return vela_logcat::read_paths(options);
}
