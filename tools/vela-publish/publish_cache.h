// What the last publication into a release folder read and wrote, kept in the folder as
// ".publish-cache" so that the next one reads and packs only what changed since.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "digest.h"
#include "file_identity.h"

namespace vela_publish {

inline constexpr const char* kPublishCache = ".publish-cache";

struct CachedFile {
  FileIdentity identity;
  FileDigest digest;
};

// A file the release holds as a copy of a source file.
struct CachedCopy {
  FileIdentity identity;         // of the copy, as written
  FileIdentity source_identity;  // of the source it was copied from
};

struct CachedPackageEntry {
  std::string key;  // the source's key (see SourceKey)
  FileIdentity identity;
};

struct CachedPackage {
  FileIdentity identity;  // of the archive, as written
  FileDigest digest;
  std::vector<CachedPackageEntry> entries;  // in archive order
};

struct PublishCache {
  std::map<std::string, CachedFile> files;       // by source key
  std::map<std::string, CachedCopy> copies;      // by path relative to the release folder
  std::map<std::string, CachedPackage> packages;  // by package name
};

// A source file's key: its folder's tag ("p" product, "t" external components) and its relative
// path. Keys, not paths, so that the folder does not tell where the sources lie.
std::string SourceKey(const char* tag, const std::string& relative);

// An empty cache when the file is missing, damaged, foreign or of another format: all or nothing.
PublishCache LoadPublishCache(const std::string& release_dir);

// Written beside and renamed over the old one.
bool SavePublishCache(const std::string& release_dir, const PublishCache& cache,
                      std::string& error);

}  // namespace vela_publish
