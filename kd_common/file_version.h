// The version number of an executable file, as the version resource states it.
#pragma once

#include <string>

namespace kd_common {

// The file version of the file at `path` (native form) as "%u.%u.%u.%u"; "" when the file
// cannot be read or carries no version block.
std::string get_file_version(const std::string& path);

}  // namespace kd_common
