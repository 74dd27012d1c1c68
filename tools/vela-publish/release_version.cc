#include "release_version.h"

#include <cstdio>
#include <filesystem>

#include "kd_common/file_version.h"
#include "tarn_launcher/version.h"

namespace vela_publish {

namespace {

std::string BuiltFileVersion() {
  char text[48];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", vela_version::kLauncherFileVersionHigh >> 16,
                vela_version::kLauncherFileVersionHigh & 0xFFFFu,
                vela_version::kLauncherFileVersionLow >> 16,
                vela_version::kLauncherFileVersionLow & 0xFFFFu);
  return text;
}

// Which launcher the internal version belongs to, for the warning. The version block states the
// file version only; the internal version is known for the file version of the launcher built
// with this publisher, and taken from that launcher otherwise.
std::string LauncherDescription(const std::string& product_dir) {
  const std::string path = (std::filesystem::path(product_dir) / kLauncherName).string();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return "the launcher this publisher was built with (the release has no " +
           std::string(kLauncherName) + ")";
  }
  const std::string file_version = kd_common::get_file_version(path);
  if (file_version.empty()) {
    return "the launcher this publisher was built with (the release's " +
           std::string(kLauncherName) + " carries no version block)";
  }
  if (file_version != BuiltFileVersion()) {
    return "the launcher this publisher was built with (the release's " +
           std::string(kLauncherName) + " has file version " + file_version +
           ", whose internal version is not known here)";
  }
  return "the launcher in the release (" + std::string(kLauncherName) + ", file version " +
         file_version + ")";
}

}  // namespace

std::string ReleaseVersionWarning(int release_version, const std::string& product_dir) {
  const int internal = vela_version::kLauncherInternalVersion;
  if (release_version >= internal) return "";
  return "release version " + std::to_string(release_version) + " is below " +
         std::to_string(internal) + ", the internal version of " +
         LauncherDescription(product_dir) +
         ": installations of that launcher will not be offered this release";
}

}  // namespace vela_publish
