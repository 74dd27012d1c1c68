#include "source_list.h"

#include <algorithm>
#include <filesystem>

namespace vela_publish {

namespace fs = std::filesystem;

namespace {

bool Below(const fs::path& path, const fs::path& root) {
  const fs::path relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

const char* KindOf(fs::file_type type) {
  switch (type) {
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block: return "a block device";
    case fs::file_type::character: return "a character device";
    default: return "not a regular file";
  }
}

// The entry as it is published: true with *publish set for a regular file or a link to one
// inside root; true with *publish false when it is left out (reason set); false when the
// publication must stop (error set).
bool Classify(const fs::directory_entry& entry, const fs::path& root, bool& publish,
              std::string& reason, std::string& error) {
  std::error_code ec;
  publish = false;
  const fs::file_status own = entry.symlink_status(ec);
  if (ec) {
    error = "cannot read " + entry.path().string() + ": " + ec.message();
    return false;
  }
  if (fs::is_directory(own)) return true;  // the listing walks into it
  if (fs::is_regular_file(own)) {
    publish = true;
    return true;
  }
  if (!fs::is_symlink(own)) {
    reason = KindOf(own.type());
    return true;
  }
  const fs::path target = fs::canonical(entry.path(), ec);
  if (ec) {
    reason = "a dangling link";
    return true;
  }
  if (!Below(target, root)) {
    error = entry.path().string() + " links to " + target.string() +
            ", outside the folder; a release carries only the folder's own files";
    return false;
  }
  const fs::file_status pointed = fs::status(target, ec);
  publish = !ec && fs::is_regular_file(pointed);
  if (!publish) {
    reason = fs::is_directory(pointed) ? "a link to a folder (its files are published where "
                                         "they lie)"
                                       : std::string("a link to ") + KindOf(pointed.type());
  }
  return true;
}

}  // namespace

bool ListSources(const std::string& dir, std::vector<SourceFile>& files,
                 std::vector<LeftOut>& left_out, std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    error = "not a folder: " + dir;
    return false;
  }
  const fs::path root = fs::canonical(dir, ec);
  if (ec) {
    error = "cannot read " + dir + ": " + ec.message();
    return false;
  }
  // Links to folders are not followed: their files, when inside, are listed where they lie.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    bool publish = false;
    std::string reason;
    if (!Classify(*it, root, publish, reason, error)) return false;
    if (!reason.empty()) left_out.push_back({it->path().string(), reason});
    if (!publish) continue;
    const std::string relative = it->path().lexically_relative(dir).generic_string();
    // A backslash would read as a folder separator on the launcher's side.
    if (relative.find('\\') != std::string::npos) {
      error = "file name with a backslash: " + relative;
      return false;
    }
    files.push_back({it->path().string(), relative});
  }
  if (ec) {
    error = "cannot list " + dir + ": " + ec.message();
    return false;
  }
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.relative < b.relative; });
  return true;
}

bool LiesWithin(const std::string& path, const std::string& dir) {
  std::error_code path_ec, dir_ec;
  const fs::path resolved = fs::weakly_canonical(path, path_ec);
  const fs::path root = fs::weakly_canonical(dir, dir_ec);
  if (path_ec || dir_ec) return false;
  return resolved == root || Below(resolved, root);
}

}  // namespace vela_publish
