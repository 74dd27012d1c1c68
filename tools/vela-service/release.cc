/*
 * Maps URL paths onto files of the release folder and prepares document text for sending. Resolve
 * walks the path one segment at a time and returns "" for every kind of failure, so a caller needs
 * one test only. ReadWhole and Substitute are static and keep no state: one loads the text, the
 * other returns a changed copy.
 */
#include "release.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vela_service {

namespace {

// Segments are names only: no "." or "..", no backslash or NUL that another system could read
// as a separator or terminator.
bool IsPlainSegment(const std::string& segment) {
  if (segment.empty() || segment == "." || segment == "..") return false;
  return segment.find('\\') == std::string::npos && segment.find('\0') == std::string::npos;
}

}  // namespace

std::string Release::Resolve(const std::string& url_path) const {
  if (url_path.empty() || url_path[0] != '/') return std::string();
  std::filesystem::path path(dir_);
  size_t start = 1;
  // The <= gives a trailing slash one more round: for "/a/" (size 3) start is 3 after "a", so an
  // empty segment is taken and refused. "/" alone is refused the same way.
  while (start <= url_path.size()) {
    size_t end = url_path.find('/', start);
    if (end == std::string::npos) end = url_path.size();
    const std::string segment = url_path.substr(start, end - start);
    if (!IsPlainSegment(segment)) return std::string();
    path /= segment;
    start = end + 1;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::string();
  return path.string();
}

bool Release::IsTopLevel(const std::string& url_path) {
  return url_path.size() > 1 && url_path[0] == '/' && url_path.find('/', 1) == std::string::npos;
}

bool Release::ReadWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return false;
  out = text.str();
  return true;
}

std::string Release::Substitute(const std::string& text, const std::string& base) {
  const std::string placeholder = kServicePlaceholder;
  std::string out;
  size_t from = 0;
  // The search goes on in text, behind the placeholder just found, and never looks at out; a base
  // that held the placeholder itself would not be expanded again.
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, from)) {
    out.append(text, from, at - from);
    out += base;
    from = at + placeholder.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace vela_service
