// The digests of installed files kept between checks (config/digests.cache), so a check reads
// again only the files whose identity (kd_common/os/file_identity.h) changed since their digest.
//
// The file: "VELADGST", the format version, the moment its entries' identities were taken, the
// installation folder, the entries (path, identity, digest), and an MD5 of all that. A cache that
// is missing, larger than its bound, cut short, altered, of another version or of another folder
// is ignored whole: the check then digests every file, as without a cache.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kd_common/os/file_identity.h"

namespace launcher_core {

constexpr uint32_t kDigestCacheVersion = 1;
// An update list is refused past 64 MiB, and each of its entries spends at least as many bytes
// on its name, 32-digit digest, URL and size as the cache spends on the entry's path, identity
// and digest (beyond the installation folder's part of the path): a cache of the largest list
// fits. A larger file is no cache this launcher wrote.
constexpr uint64_t kDigestCacheMaxBytes = 64ull << 20;
// A file time this close before the cache's stamp (or after it) may have been changed again
// within one tick of a coarse file-system clock after its identity was taken: its entry is not
// trusted. The same rule as the racy entries of a version-control index.
constexpr int64_t kRacyWindowNs = 2000000000;

struct CachedDigest {
  std::string path;  // native
  kd_common::os::FileIdentity identity;
  unsigned char digest[16] = {};
};

struct DigestCacheContent {
  std::string folder;      // native path of the installation the entries belong to
  int64_t stamp_ns = 0;    // taken before any of the entries' identities, file_clock_now_ns
  std::vector<CachedDigest> entries;
};

// The file's bytes; version is a parameter only so tests can write another one.
std::string EncodeDigestCache(const DigestCacheContent& content,
                              uint32_t version = kDigestCacheVersion);
// False, *out unspecified, for anything but a whole cache of this version for folder.
bool DecodeDigestCache(const std::string& bytes, const std::string& folder,
                       DigestCacheContent* out);
// Reads and decodes the cache at file; false as DecodeDigestCache, and for a missing, unreadable
// or larger than max_bytes file.
bool ReadDigestCache(const std::string& file, const std::string& folder, DigestCacheContent* out,
                     uint64_t max_bytes = kDigestCacheMaxBytes);
// Replaces the cache at file in one rename (a reader sees the old or the new one whole). A
// content that would pass the bound is not written and the old cache is removed: the next check
// digests everything. False when nothing valid is left at file.
bool WriteDigestCache(const std::string& file, const DigestCacheContent& content);

// True when the identity's modification or change time falls within kRacyWindowNs before stamp,
// or after it.
bool IsRacy(const kd_common::os::FileIdentity& identity, int64_t stamp_ns);

// Looks digests up by path. Borrows content, which must outlive it and stay unchanged; Find may
// then be called from several threads at once.
class DigestCacheIndex {
 public:
  explicit DigestCacheIndex(const DigestCacheContent& content);
  DigestCacheIndex(const DigestCacheIndex&) = delete;
  DigestCacheIndex& operator=(const DigestCacheIndex&) = delete;

  // The digest kept for path when the file's identity is the one recorded and not racy; null
  // otherwise.
  const unsigned char* Find(const std::string& path,
                            const kd_common::os::FileIdentity& identity) const;

 private:
  const DigestCacheContent& content_;
  std::unordered_map<std::string, size_t> by_path_;
};

}  // namespace launcher_core
