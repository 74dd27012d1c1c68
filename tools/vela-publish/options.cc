#include "options.h"

#include <limits>

#include "common/tool_flags.h"
#include "release_serial.h"
#include "worker_pool.h"

namespace vela_publish {

namespace {

// A signature that outlives a century is no freshness check at all.
constexpr int kMaxExpiresDays = 36500;
constexpr int kMaxJobs = 256;

using vela_tool::FlagSetter;
using vela_tool::FlagTable;
using vela_tool::SetInt;
using vela_tool::SetText;
using vela_tool::SetTrue;

bool IsPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

FlagTable MakeFlags(PublishOptions& o) {
  FlagTable flags;
  flags["--product"] = {true, SetText(o.product_dir)};
  flags["--out"] = {true, SetText(o.out_dir)};
  flags["--base-url"] = {true, SetText(o.base_url)};
  flags["--third-party"] = {true, SetText(o.third_party_dir)};
  flags["--version"] = {true, SetInt(o.version, 0, std::numeric_limits<int>::max())};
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
  flags["--sign-key"] = {true, vela_tool::SetNonEmptyText(o.sign_key)};
  const FlagSetter set_days = SetInt(o.expires_days, 1, kMaxExpiresDays);
  flags["--expires-days"] = {true, [&o, set_days](const std::string& v) {
                               o.expires_days_given = true;
                               return set_days(v);
                             }};
  flags["--serial"] = {true, SetInt(o.serial, 1, kMaxSerial)};
  flags["--jobs"] = {true, SetInt(o.jobs, 1, kMaxJobs)};
  flags["--print-public-key"] = {true, vela_tool::SetNonEmptyText(o.print_public_key)};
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
         "                    [--sign-key PEM [--expires-days N] [--serial N]] [--jobs N]\n"
         "       vela-publish --print-public-key PEM\n"
         "Writes a release folder for vela-service (or any static server). See README.md.\n";
}

bool ParsePublishOptions(int argc, char** argv, PublishOptions& options, std::string& error) {
  if (!vela_tool::ParseFlags(argc, argv, MakeFlags(options), error)) return false;
  if (!options.print_public_key.empty()) {
    if (argc != 3) {
      error = "--print-public-key takes no other option";
      return false;
    }
    return true;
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
  if (options.sign_key.empty() && (options.serial != 0 || options.expires_days_given)) {
    error = "--serial and --expires-days go with --sign-key";
    return false;
  }
  if (options.base_url.empty()) {
    error = "--base-url must not be empty";
    return false;
  }
  if (options.base_url.back() != '/') options.base_url += '/';
  if (options.jobs == 0) options.jobs = DefaultJobs();
  return true;
}

}  // namespace vela_publish
