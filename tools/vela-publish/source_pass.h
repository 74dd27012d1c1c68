// The files and packages of a release made from the source folders: each source read at most
// once (digested, copied and deflated in the same pass) on every thread, and not at all when the
// release folder's cache shows it unchanged since the last publication there.
#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "publish_cache.h"
#include "release_entry.h"

namespace vela_publish {

// A source file and its name relative to its folder ("/" separators).
struct SourceFile {
  std::string path;
  std::string relative;
};

struct SourcePassResult {
  std::vector<ReleaseEntry> packages;  // product.zip, then third_party.zip
  std::vector<ReleaseEntry> files;     // product files, then external components
  size_t sources = 0;                  // source files
  size_t reused = 0;                   // of them, not read at all
  PublishCache cache;                  // what the next publication may take over
};

bool PublishSources(const PublishOptions& options, const std::vector<SourceFile>& product,
                    const std::vector<SourceFile>& third_party, SourcePassResult& result,
                    std::string& error);

}  // namespace vela_publish
