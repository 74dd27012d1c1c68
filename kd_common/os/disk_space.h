// How much a file system can still take, so a download that cannot fit fails before it starts.
#pragma once

#include <cstdint>
#include <string>

namespace kd_common {
namespace os {

// Bytes that the calling user may still write on the file system holding the native path (a
// folder that exists). False, with *error set to the system's error, when it cannot be asked.
bool free_disk_space(const std::string& path, uint64_t* bytes, int* error);

}  // namespace os
}  // namespace kd_common
