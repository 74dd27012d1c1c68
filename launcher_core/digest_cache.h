// The digests of installed files kept between checks (config/digests.cache), so a check reads
// again only the files whose identity (kd_common/os/file_identity.h) changed since their digest.
//
// The file: "VELADGST", the format version, the moment its entries' identities were taken, the
// installation folder, the entries (path, identity, digest), and a CRC-32 of all that (it finds
// damage; whoever can write the file can write the installed files too). A cache that
// is missing, larger than its bound, cut short, altered, of another version or of another folder
// is ignored whole: the check then digests every file, as without a cache.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// Builds the file's bytes an entry at a time, without a DigestCacheContent of tens of thousands
// of path copies first; version is a parameter only so tests can write another one.
class DigestCacheEncoder {
 public:
  // Room is kept for expected_entries of common path lengths: the buffer is not copied as it
  // grows, and pages of room left unused are never touched (they cost no memory).
  DigestCacheEncoder(const std::string& folder, int64_t stamp_ns, size_t expected_entries = 0,
                     uint32_t version = kDigestCacheVersion);
  void Add(const std::string& path, const kd_common::os::FileIdentity& identity,
           const unsigned char digest[16]);
  // The bytes; the encoder is spent.
  std::string Finish();

 private:
  std::string out_;
  size_t count_at_ = 0;
  uint64_t count_ = 0;
};

std::string EncodeDigestCache(const DigestCacheContent& content,
                              uint32_t version = kDigestCacheVersion);
// False, *out unspecified, for anything but a whole cache of this version for folder.
bool DecodeDigestCache(const std::string& bytes, const std::string& folder,
                       DigestCacheContent* out);
// Reads and decodes the cache at file; false as DecodeDigestCache, and for a missing, unreadable
// or larger than max_bytes file.
bool ReadDigestCache(const std::string& file, const std::string& folder, DigestCacheContent* out,
                     uint64_t max_bytes = kDigestCacheMaxBytes);
// Replaces the cache at file with bytes (EncodeDigestCache, DigestCacheEncoder) in one rename (a
// reader sees the old or the new one whole). Bytes that would pass the bound is not written and the old cache is removed: the next check
// digests everything. False when nothing valid is left at file.
bool WriteDigestCache(const std::string& file, const std::string& bytes);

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

  // The entry kept for path when the file's identity is the one recorded and not racy; null
  // otherwise.
  const CachedDigest* Find(const std::string& path,
                           const kd_common::os::FileIdentity& identity) const;

 private:
  const DigestCacheContent& content_;
  std::unordered_map<std::string_view, size_t> by_path_;  // views of content_'s paths
};

}  // namespace launcher_core
