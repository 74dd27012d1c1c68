// The MD5 digests of the installed files an update list names.
#pragma once

#include <string>
#include <vector>

#include "launcher_core/launcher_core.h"

namespace launcher_core {

// file_md5_stream of every entry's local_path, in list order ("" for a missing or unreadable
// file). The files are read by a few threads at once: the work is reading and hashing many
// independent files, and the answer does not depend on the order they are done in.
std::vector<std::wstring> DigestInstalledFiles(const std::vector<UpdateItem>& items);

}  // namespace launcher_core
