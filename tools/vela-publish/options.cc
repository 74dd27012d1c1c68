#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>

namespace vela_publish {

namespace {

struct Flag {
  bool takes_value;
  std::function<bool(const std::string&)> set;
};

std::function<bool(const std::string&)> SetText(std::string& target) {
  return [&target](const std::string& v) {
    target = v;
    return true;
  };
}

std::function<bool(const std::string&)> SetTrue(bool& target) {
  return [&target](const std::string&) {
    target = true;
    return true;
  };
}

std::function<bool(const std::string&)> SetVersion(int& target) {
  return [&target](const std::string& v) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || errno != 0 || *end != '\0' || value < 0 || value > 2147483647L) return false;
    target = static_cast<int>(value);
    return true;
  };
}

bool IsPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::map<std::string, Flag> MakeFlags(PublishOptions& o) {
  std::map<std::string, Flag> flags;
  flags["--product"] = {true, SetText(o.product_dir)};
  flags["--out"] = {true, SetText(o.out_dir)};
  flags["--base-url"] = {true, SetText(o.base_url)};
  flags["--third-party"] = {true, SetText(o.third_party_dir)};
  flags["--version"] = {true, SetVersion(o.version)};
  flags["--notes"] = {true, SetText(o.notes)};
  flags["--silent"] = {false, SetTrue(o.silent)};
  flags["--list-url"] = {true, SetText(o.list_url)};
  flags["--no-list"] = {false, SetTrue(o.no_list)};
  flags["--package-only"] = {false, SetTrue(o.package_only)};
  flags["--files-only"] = {false, SetTrue(o.files_only)};
  flags["--skin-update"] = {true, SetText(o.skin_update)};
  flags["--skin-install"] = {true, SetText(o.skin_install)};
  flags["--shortcut-name"] = {true, SetText(o.shortcut_name)};
  flags["--tray-name"] = {true, SetText(o.tray_name)};
  flags["--channel"] = {true, SetText(o.channel)};
  return flags;
}

}  // namespace

const char* PublishUsage() {
  return "usage: vela-publish --product DIR --out RELEASE_DIR [--base-url URL]\n"
         "                    [--third-party DIR] [--package-only | --files-only]\n"
         "                    [--version N] [--notes TEXT] [--silent]\n"
         "                    [--list-url URL | --no-list]\n"
         "                    [--skin-update ZIP] [--skin-install ZIP]\n"
         "                    [--shortcut-name TEXT] [--tray-name TEXT] [--channel NAME]\n"
         "Writes a release folder for vela-service (or any static server). See README.md.\n";
}

bool ParsePublishOptions(int argc, char** argv, PublishOptions& options, std::string& error) {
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
  if (options.product_dir.empty() || options.out_dir.empty()) {
    error = "--product and --out are required";
    return false;
  }
  if (options.package_only && options.files_only) {
    error = "--package-only and --files-only exclude each other";
    return false;
  }
  if (!options.list_url.empty() && options.no_list) {
    error = "--list-url and --no-list exclude each other";
    return false;
  }
  if (!options.channel.empty() && !IsPlainName(options.channel)) {
    error = "--channel takes letters, digits, '_', '-' and '.'";
    return false;
  }
  if (options.base_url.empty()) {
    error = "--base-url must not be empty";
    return false;
  }
  if (options.base_url.back() != '/') options.base_url += '/';
  return true;
}

}  // namespace vela_publish
