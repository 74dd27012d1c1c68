// The root of the drive that holds a path, for the few steps that look there for what an older
// layout left behind.
#pragma once

#include <string>

namespace kd_common {
namespace os {

// The drive root of the native path, with its trailing separator ("C:\" for "C:\Games\x");
// "" when the system has no drive roots or the path names no drive. Callers must treat ""
// as "there is no such place" and do nothing there.
std::string drive_root(const std::string& path);

}  // namespace os
}  // namespace kd_common
