/*
 * Turns the command line into PublishOptions and refuses combinations that do not go together.
 * ParsePublishOptions runs three steps in a fixed order: the flag table fills the options,
 * TakeOldVersionSpelling settles what --version meant, and Check applies the rules between options
 * and fills in defaults. The order matters because Check needs the version from either spelling.
 * Several fields use a value their flag cannot set, such as 0 for the serial, to mean "not given".
 */
#include "options.h"

#include <limits>

#include "release_serial.h"
#include "worker_pool.h"

namespace vela_publish {

namespace {

// A signature that outlives a century is no freshness check at all.
constexpr int kMaxExpiresDays = 36500;
constexpr int kMaxJobs = 256;

using vela_tool::CommandLine;
using vela_tool::FlagSetter;
using vela_tool::FlagTable;
using vela_tool::SetInt;
using vela_tool::SetText;
using vela_tool::SetTrue;

// Accepts ASCII only, so each byte of a UTF-8 character beyond it is refused, as are slashes and
// spaces: "beta-1.2" passes, "a/b" does not. The names "." and ".." consist of allowed characters
// but mean directories in a path, so they are refused first.
bool IsPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// version_flag: --version was given, which alone asks for the tool's version and followed by a
// number is the old spelling of --release-version.
FlagTable MakeFlags(PublishOptions& o, bool& version_flag) {
  // The setters write straight into o and version_flag, so both must outlive the table.
  FlagTable flags;
  flags["--product"] = {true, SetText(o.product_dir)};
  flags["--out"] = {true, SetText(o.out_dir)};
  flags["--base-url"] = {true, SetText(o.base_url)};
  flags["--third-party"] = {true, SetText(o.third_party_dir)};
  flags["--release-version"] = {true, SetInt(o.version, 0, std::numeric_limits<int>::max())};
  flags["--version"] = {false, SetTrue(version_flag)};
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
  // An empty sign_key means an unsigned release to Check and to main, so an empty value let
  // through here would silently turn signing off.
  flags["--sign-key"] = {true, vela_tool::SetNonEmptyText(o.sign_key)};
  const FlagSetter set_days = SetInt(o.expires_days, 1, kMaxExpiresDays);
  // Notes that the flag was present, because the number alone does not tell a given value from the
  // default; Check uses this to refuse the flag without --sign-key. set_days is captured by copy
  // since the local is gone when the setter runs.
  flags["--expires-days"] = {true, [&o, set_days](const std::string& v) {
                               o.expires_days_given = true;
                               return set_days(v);
                             }};
  // Starts at 1 because Check reads a serial of 0 as not given; --jobs below does the same, with 0
  // replaced by DefaultJobs().
  flags["--serial"] = {true, SetInt(o.serial, 1, kMaxSerial)};
  flags["--jobs"] = {true, SetInt(o.jobs, 1, kMaxJobs)};
  flags["--print-public-key"] = {true, vela_tool::SetNonEmptyText(o.print_public_key)};
  return flags;
}

}  // namespace

const char* PublishUsage() {
  return "usage: vela-publish --product DIR --out RELEASE_DIR [--base-url URL]\n"
         "                    [--third-party DIR] [--package-only | --files-only]\n"
         "                    --release-version N [--notes TEXT] [--silent]\n"
         "                    [--list-url URL | --no-list]\n"
         "                    [--skin-update ZIP] [--skin-install ZIP]\n"
         "                    [--shortcut-name TEXT] [--tray-name TEXT] [--channel NAME]\n"
         "                    [--sign-key PEM [--expires-days N] [--serial N]] [--jobs N]\n"
         "       vela-publish --print-public-key PEM\n"
         "       vela-publish --help | --version\n"
         "Writes a release folder for vela-service (or any static server). Installed launchers\n"
         "look only at a release version not below their internal version.\n"
         "Options take their value as --name VALUE or --name=VALUE. See README.md.\n";
}

namespace {

// "--version N", the old spelling of --release-version, still publishes (with a note); a lone
// --version asks for the tool's version.
CommandLine TakeOldVersionSpelling(bool version_flag, const std::vector<std::string>& operands,
                                   PublishOptions& options, std::vector<std::string>& notes,
                                   std::string& error) {
  // --version takes no value in the flag table, so the number in "--version 12" arrives as an
  // operand. With no operands there is no old spelling to handle.
  if (operands.empty()) return version_flag ? CommandLine::kVersion : CommandLine::kRun;
  int64_t number = 0;
  if (!version_flag || operands.size() != 1 ||
      !vela_tool::ParseInt64(operands[0], 0, std::numeric_limits<int>::max(), number)) {
    error = "unexpected argument '" + operands[0] + "'";
    return CommandLine::kBad;
  }
  // A version of 0 or more was already set by --release-version. Even two equal numbers are
  // refused.
  if (options.version >= 0) {
    error = "--version N and --release-version both give the release version";
    return CommandLine::kBad;
  }
  // ParseInt64 was given the int maximum as its upper bound, so the cast loses nothing.
  options.version = static_cast<int>(number);
  notes.push_back("--version N is deprecated: use --release-version " + operands[0]);
  return CommandLine::kRun;
}

// The options' rules among each other, and the defaults that depend on others.
bool Check(int argc, char** argv, PublishOptions& options, std::string& error) {
  if (!options.print_public_key.empty()) {
    // One word ("--print-public-key=PEM") or two.
    const bool alone =
        argc == 3 || (argc == 2 && std::string(argv[1]).find('=') != std::string::npos);
    if (!alone) {
      error = "--print-public-key takes no other option";
      return false;
    }
    // Returns before the rules below, so printing a key needs neither --product nor --out.
    return true;
  }
  if (options.product_dir.empty() || options.out_dir.empty()) {
    error = "--product and --out are required";
    return false;
  }
  // Both spellings accept 0 and up, so a negative version means that neither was given; release 0
  // is valid.
  if (options.version < 0) {
    error = "--release-version is required: the number installations compare with their "
            "launcher's internal version";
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
  // Must come before the next step, as back() on an empty string is undefined.
  if (options.base_url.empty()) {
    error = "--base-url must not be empty";
    return false;
  }
  // From here on the base URL ends in a slash: "host/files" becomes "host/files/", and one that
  // already has it stays as it is.
  if (options.base_url.back() != '/') options.base_url += '/';
  if (options.jobs == 0) options.jobs = DefaultJobs();
  return true;
}

}  // namespace

CommandLine ParsePublishOptions(int argc, char** argv, PublishOptions& options,
                                std::vector<std::string>& notes, std::string& error) {
  bool version_flag = false;
  std::vector<std::string> operands;
  const CommandLine parsed =
      vela_tool::ParseFlags(argc, argv, MakeFlags(options, version_flag), error, &operands);
  if (parsed != CommandLine::kRun) return parsed;
  const CommandLine old = TakeOldVersionSpelling(version_flag, operands, options, notes, error);
  // A lone --version leaves here, before Check could complain about missing required options.
  if (old != CommandLine::kRun) return old;
  if (!Check(argc, argv, options, error)) return CommandLine::kBad;
  return CommandLine::kRun;
}

}  // namespace vela_publish
