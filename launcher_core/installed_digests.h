// The MD5 digests of the installed files an update list names.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "launcher_core/launcher_core.h"

namespace launcher_core {

// One installed file's digest, kept in 17 bytes rather than as text: a list may name tens of
// thousands of files.
struct InstalledDigest {
  bool found = false;  // false for a missing or unreadable file
  unsigned char bytes[16] = {};
  // Upper-case hexadecimal, as file_md5_stream gives it; "" when not found.
  std::wstring Hex() const;
};

// The digest of every entry's installed file (path_of names it), in list order. The files are
// read by a few threads at once: the work is reading and hashing many independent files, and
// the answer does not depend on the order they are done in.
std::vector<InstalledDigest> DigestInstalledFiles(
    const std::vector<UpdateItem>& items,
    const std::function<std::wstring(const UpdateItem&)>& path_of);

}  // namespace launcher_core
