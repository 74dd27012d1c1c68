/*
 * Gives the engine's wide, slash-separated paths to Boost.Filesystem, which receives them in the
 * narrow form made by Native. The string helpers look at text alone and never touch the disk. A
 * name from outside goes through WithSlashes before IsContainedName, because the latter splits at
 * "/" only. Boost's disk calls are handed an error_code, so a failure there becomes a return value
 * instead of an exception.
 */
#include "launcher_core/paths.h"

#include <cwctype>

#include <boost/filesystem.hpp>

#include "kd_common/os/folder_chain.h"
#include "kd_common/os/paths.h"
#include "kd_common/text.h"

namespace launcher_core {
namespace fs = boost::filesystem;

std::string Native(const std::wstring& path) { return kd_common::wide_to_ansi(path); }

std::string Utf8(const std::wstring& text) { return kd_common::wide_to_utf8(text); }

std::wstring WithSlashes(std::wstring name) {
  for (wchar_t& c : name)
    if (c == L'\\') c = L'/';
  return name;
}

// Compares whole parts, not substrings: "a/../b" fails at its second part, while "a..b/c" passes.
// Empty parts and "." are accepted, but a leading "/" is not, since that would name an absolute
// path.
bool IsContainedName(const std::wstring& name) {
  if (name.empty() || name[0] == L'/') return false;
  // A drive ("C:x") or a stream ("a:b") names another place on Windows.
  if (kd_common::os::kWindowsNames && name.find(L':') != std::wstring::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find(L'/', start);
    const size_t length = (slash == std::wstring::npos ? name.size() : slash) - start;
    if (name.compare(start, length, L"..") == 0) return false;
    // Windows drops a part's trailing dots and blanks: a part of only those (but ".") may be "..".
    const std::wstring part = name.substr(start, length);
    if (kd_common::os::kWindowsNames && part != L"." && !part.empty() &&
        part.find_first_not_of(L". ") == std::wstring::npos)
      return false;
    if (slash == std::wstring::npos) return true;
    // After a trailing slash, start equals the size of the name; compare and substr accept that
    // position and see an empty part.
    start = slash + 1;
  }
}

std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(kd_common::os::kNativeSeparators);
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring FileNameOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(kd_common::os::kNativeSeparators);
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Folds one character at a time under the current C locale, so spellings of different length never
// match.
bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
      return false;
  return true;
}

bool Contains(const std::wstring& text, const wchar_t* part) {
  return text.find(part) != std::wstring::npos;
}

bool PathExists(const std::wstring& path) {
  boost::system::error_code error;
  return fs::exists(fs::symlink_status(fs::path(Native(path)), error));
}

bool IsDirectory(const std::wstring& path) {
  boost::system::error_code error;
  return fs::is_directory(fs::path(Native(path)), error);
}

bool IsLink(const std::wstring& path) {
  boost::system::error_code error;
  return fs::is_symlink(fs::symlink_status(fs::path(Native(path)), error));
}

// An empty file gives 0, which callers can tell from the -1 for a missing file, a folder or an
// error.
int64_t FileSize(const std::wstring& path) {
  const fs::path native(Native(path));
  boost::system::error_code error;
  if (!fs::is_regular_file(fs::status(native, error))) return -1;
  const uintmax_t size = fs::file_size(native, error);
  return error ? -1 : static_cast<int64_t>(size);
}

bool CreateDirectories(const std::wstring& dir) {
  std::wstring trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == L'/') trimmed.pop_back();
  const fs::path native(Native(trimmed));
  boost::system::error_code error;
  if (fs::is_directory(native, error)) return true;
  fs::create_directories(native, error);
  // The folder is looked up again because create_directories also returns false when it had
  // nothing to create.
  return fs::is_directory(native, error);
}

bool CreateFoldersBelow(const std::wstring& root, const std::wstring& relative) {
  return kd_common::os::make_folders_below(Native(root), Native(relative));
}

bool RemoveFile(const std::wstring& path) {
  const fs::path native(Native(path));
  boost::system::error_code error;
  fs::remove(native, error);
  return !fs::exists(fs::symlink_status(native, error));
}

}  // namespace launcher_core
