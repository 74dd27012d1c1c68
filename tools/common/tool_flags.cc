#include "common/tool_flags.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vela_tool {

FlagSetter SetText(std::string& target) {
  return [&target](const std::string& v) {
    target = v;
    return true;
  };
}

FlagSetter SetNonEmptyText(std::string& target) {
  return [&target](const std::string& v) {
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
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < min || value > max) return false;
  out = value;
  return true;
}

bool ParseFlags(int argc, char** argv, const FlagTable& flags, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      error.clear();
      return false;
    }
    auto it = flags.find(name);
    if (it == flags.end()) {
      error = "unknown argument: " + name;
      return false;
    }
    std::string value;
    if (it->second.takes_value) {
      if (i + 1 >= argc) {
        error = "missing value for " + name;
        return false;
      }
      value = argv[++i];
    }
    if (!it->second.set(value)) {
      error = "bad value for " + name + ": " + value;
      return false;
    }
  }
  return true;
}

int UsageExit(const char* tool, const std::string& error, const char* usage) {
  if (error.empty()) {
    std::fputs(usage, stdout);
    return 0;
  }
  std::fprintf(stderr, "%s: %s (see --help)\n", tool, error.c_str());
  return 2;
}

}  // namespace vela_tool
