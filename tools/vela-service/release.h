// Read-only view of a release folder written by vela-publish.
#pragma once

#include <string>

namespace vela_service {

// Text in the release's documents that stands for this service's own base URL
// ("http://127.0.0.1:PORT", no trailing slash); replaced when a document is served.
inline constexpr const char* kServicePlaceholder = "@SERVICE@";

class Release {
 public:
  explicit Release(std::string dir) : dir_(std::move(dir)) {}

  const std::string& dir() const { return dir_; }
  // The file a decoded URL path names, or "" when the path leaves the release folder (".."),
  // has an empty or odd segment, or names no regular file.
  std::string Resolve(const std::string& url_path) const;
  // A document at the top of the release (no folder part) is served with the placeholder
  // replaced; files in subfolders are served byte for byte.
  static bool IsTopLevel(const std::string& url_path);
  // Reads a file whole; false when it cannot be read.
  static bool ReadWhole(const std::string& path, std::string& out);
  // The document's text with every placeholder replaced by base.
  static std::string Substitute(const std::string& text, const std::string& base);

 private:
  std::string dir_;
};

}  // namespace vela_service
