// Size and MD5 of a file, read once.
#pragma once

#include <cstdint>
#include <string>

namespace vela_publish {

// False when the file cannot be read; md5 gets 32 lower-case hex digits.
bool DigestFile(const std::string& path, uint64_t& size, std::string& md5);

}  // namespace vela_publish
