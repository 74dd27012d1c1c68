// Whether installations will be offered a release: the launcher looks at one only when its
// version is not below the launcher's internal version (an equal one is taken when its files
// differ from those installed).
#pragma once

#include <string>

namespace vela_publish {

// The launcher's name in a product folder.
inline constexpr const char* kLauncherName = "velalauncher.exe";

// A warning when release_version is below the internal version of the release's launcher
// (product_dir/velalauncher.exe, known by its version block) or, when the release has none or
// one this publisher does not know, of the launcher this publisher was built with; "" when the
// version is not below it.
std::string ReleaseVersionWarning(int release_version, const std::string& product_dir);

}  // namespace vela_publish
