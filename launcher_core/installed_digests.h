// The MD5 digests of the installed files an update list names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kd_common/os/file_identity.h"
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

using FileIdentitySource =
    std::function<bool(const std::string& native_path, kd_common::os::FileIdentity* out)>;
using FileClock = std::function<int64_t()>;

// Where a check keeps digests between runs (digest_cache.h) and how it tells files apart. The
// identity source and the clock are the system's unless a test gives its own; both are called
// from the digesting threads at once.
struct DigestCacheSetup {
  std::string file;    // native path of the cache; "" digests every file and keeps nothing
  std::string folder;  // native path of the installation the cache belongs to
  FileIdentitySource identity_of = kd_common::os::file_identity;
  FileClock now = kd_common::os::file_clock_now_ns;
};

// The cache of an installation: config/digests.cache, with the clock set by SetDigestCacheClock;
// none for an empty folder.
DigestCacheSetup DigestCacheOf(const std::wstring& install_dir);
// The clock DigestCacheOf hands out, for tests that must make fresh files look old; an empty
// clock restores the system's. Call it while no check runs.
void SetDigestCacheClock(FileClock clock);

struct DigestCounts {
  size_t digested = 0;    // files read, a missing or unreadable one included
  size_t from_cache = 0;  // files whose cached digest was taken
};

// The digest of every entry's installed file (path_of names it), in list order. A file whose
// identity is the one the cache recorded, outside the racy window, is not read again; every
// other file is. The files are read by a few threads at once: the work is reading and hashing
// many independent files, and the answer does not depend on the order they are done in.
// Afterwards, on the calling thread, the cache is replaced by the entries of this check's files
// alone (so it never keeps files of earlier releases), and one INFO line gives the counts.
std::vector<InstalledDigest> DigestInstalledFiles(
    const std::vector<UpdateItem>& items,
    const std::function<std::wstring(const UpdateItem&)>& path_of, const DigestCacheSetup& cache,
    DigestCounts* counts = nullptr);

}  // namespace launcher_core
