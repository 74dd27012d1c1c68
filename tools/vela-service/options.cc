#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>

namespace vela_service {

namespace {

bool ParseInt64(const std::string& text, int64_t min, int64_t max, int64_t& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < min || value > max) return false;
  out = value;
  return true;
}

// A flag either takes a value (setter gets it) or stands alone (setter gets "").
struct Flag {
  bool takes_value;
  std::function<bool(const std::string&)> set;
};

std::function<bool(const std::string&)> SetText(std::string& target) {
  return [&target](const std::string& v) {
    target = v;
    return !v.empty();
  };
}

template <typename Int>
std::function<bool(const std::string&)> SetInt(Int& target, int64_t min, int64_t max) {
  return [&target, min, max](const std::string& v) {
    int64_t value = 0;
    if (!ParseInt64(v, min, max, value)) return false;
    target = static_cast<Int>(value);
    return true;
  };
}

std::function<bool(const std::string&)> SetTrue(bool& target) {
  return [&target](const std::string&) {
    target = true;
    return true;
  };
}

std::map<std::string, Flag> MakeFlags(Options& o) {
  Misbehaviour& f = o.faults;
  const int64_t kMaxPort = 65535;
  std::map<std::string, Flag> flags;
  flags["--release"] = {true, SetText(o.release_dir)};
  flags["--port"] = {true, SetInt(o.port, 0, kMaxPort)};
  flags["--tls-port"] = {true, SetInt(o.tls_port, 0, kMaxPort)};
  flags["--tls-cert"] = {true, SetText(o.tls_cert)};
  flags["--tls-key"] = {true, SetText(o.tls_key)};
  flags["--request-log"] = {true, SetText(o.request_log)};
  flags["--settings"] = {true, SetText(o.settings_file)};
  flags["--time-window-ms"] = {true, SetInt(o.time_window_ms, 0, INT64_MAX / 2)};
  flags["--drop-after"] = {true, SetInt(f.drop_after, 0, INT64_MAX)};
  flags["--drop-times"] = {true, SetInt(f.drop_times, 0, 1000000)};
  flags["--no-content-length"] = {false, SetTrue(f.no_content_length)};
  flags["--ignore-range"] = {false, SetTrue(f.ignore_range)};
  flags["--slow-ms"] = {true, SetInt(f.slow_ms, 0, 60000)};
  flags["--status"] = {true, SetInt(f.file_status, 100, 599)};
  flags["--status-head-ok"] = {false, SetTrue(f.status_head_ok)};
  flags["--version-status"] = {true, SetInt(f.version_status, 100, 599)};
  flags["--list-status"] = {true, SetInt(f.list_status, 100, 599)};
  return flags;
}

}  // namespace

const char* Usage() {
  return "usage: vela-service --release DIR [--port N] [--tls-cert PEM --tls-key PEM]\n"
         "                    [--tls-port N] [--request-log FILE] [--settings FILE]\n"
         "                    [--time-window-ms MS] [--drop-after BYTES [--drop-times N]]\n"
         "                    [--no-content-length] [--ignore-range] [--slow-ms MS]\n"
         "                    [--status CODE [--status-head-ok]] [--version-status CODE]\n"
         "                    [--list-status CODE]\n"
         "Listens on 127.0.0.1 only (port 0 picks a free one) and prints\n"
         "\"ready http=PORT https=PORT\" once it accepts connections. See README.md.\n";
}

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  std::map<std::string, Flag> flags = MakeFlags(options);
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
  if (options.release_dir.empty()) {
    error = "--release is required";
    return false;
  }
  if (options.tls_cert.empty() != options.tls_key.empty()) {
    error = "--tls-cert and --tls-key go together";
    return false;
  }
  return true;
}

}  // namespace vela_service
