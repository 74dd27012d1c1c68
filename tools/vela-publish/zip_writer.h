// Writes a ZIP package of a folder's files (deflate, Unix modes, UTF-8 names).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vela_publish {

// files: (path on disk, name inside the archive with "/" separators), written in this order.
// False (with a message) when a file cannot be read or the archive cannot be written.
bool WriteZip(const std::string& archive,
              const std::vector<std::pair<std::string, std::string>>& files, std::string& error);

}  // namespace vela_publish
