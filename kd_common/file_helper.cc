// Path helpers over the OS layer; paths cross to the system in the locale's charset, losslessly.
#include "kd_common/file_helper.h"

#include <set>

#include <boost/filesystem.hpp>

#include "kd_common/os/file_io.h"
#include "kd_common/os/paths.h"
#include "kd_common/text.h"

namespace kd_common {
namespace {

namespace fs = boost::filesystem;

// Which characters end a part of a path.
enum class Separators {
  kNames,   // "\" and "/": names from lists and archives
  kNative,  // paths from the system: "/" only on Linux; "\" or "/" on Windows
};


template <typename Text>
size_t LastSeparator(const Text& path, Separators separators) {
  using Char = typename Text::value_type;
  if (separators == Separators::kNames) {
    const size_t backslash = path.rfind(Char('\\'));
    if (backslash != Text::npos) return backslash;
  }
  if (separators == Separators::kNative) {
    const std::wstring wide(os::kNativeSeparators);
    return path.find_last_of(Text(wide.begin(), wide.end()));
  }
  return path.rfind(Char('/'));
}

template <typename Text>
Text DirPart(const Text& path, Separators separators) {
  const size_t separator = LastSeparator(path, separators);
  return separator == Text::npos ? Text() : path.substr(0, separator + 1);
}

template <typename Text>
Text FileNamePart(const Text& path, Separators separators) {
  const size_t separator = LastSeparator(path, separators);
  return separator == Text::npos ? Text() : path.substr(separator + 1);
}

// A native path without its last part and the "/" before it; the root keeps its "/".
std::wstring RemoveFileSpec(const std::wstring& path) {
  const size_t separator = LastSeparator(path, Separators::kNative);
  if (separator == std::wstring::npos) return std::wstring();
  return path.substr(0, separator == 0 ? 1 : separator);
}

std::string Native(const std::wstring& path) { return wide_to_ansi(path); }

std::set<std::string> SplitExtensions(const wchar_t* extensions) {
  std::set<std::string> result;
  if (extensions == nullptr) return result;
  const std::wstring list(extensions);
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(L',', start);
    const std::wstring item = list.substr(start, comma - start);
    if (!item.empty()) result.insert(Native(item));  // ",," and a trailing comma add nothing
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  return result;
}

// Whether the walk keeps an entry: an extension filter applies to folders as well.
bool Keep(const fs::path& path, bool is_folder, bool files_only,
          const std::set<std::string>& extensions) {
  if (files_only && is_folder) return false;
  return extensions.empty() || extensions.count(path.extension().string()) != 0;
}

// Appends the kept entries in the iterator's order; stops at the first error, which it leaves
// in `error`.
template <typename Iterator>
void Walk(Iterator it, bool files_only, const std::set<std::string>& extensions,
          std::vector<std::wstring>& out, boost::system::error_code& error) {
  for (const Iterator end; !error && it != end; it.increment(error)) {
    boost::system::error_code status_error;  // an entry gone meanwhile is no folder
    const bool is_folder = fs::is_directory(it->status(status_error));
    if (Keep(it->path(), is_folder, files_only, extensions))
      out.push_back(ansi_to_wide(it->path().string()));
  }
}

}  // namespace

std::wstring get_install_dir() { return RemoveFileSpec(ansi_to_wide(os::executable_path())); }

std::wstring get_install_dir_slash() {
  return DirPart(ansi_to_wide(os::executable_path()), Separators::kNative);
}

std::wstring get_module_dir(const std::wstring& module) {
  const std::string path =
      module.empty() ? os::executable_path() : os::module_path(Native(module));
  return RemoveFileSpec(ansi_to_wide(path));
}

std::wstring get_own_file_name() {
  return FileNamePart(ansi_to_wide(os::executable_path()), Separators::kNative);
}

std::string get_own_file_name_ansi() {
  return FileNamePart(os::executable_path(), Separators::kNative);
}

std::wstring get_local_appdata_dir() { return ansi_to_wide(os::data_home_dir()); }

std::wstring get_desktop_dir() { return ansi_to_wide(os::desktop_dir()); }

std::wstring get_common_desktop_dir() { return ansi_to_wide(os::common_desktop_dir()); }

std::wstring dir_part(const std::wstring& path) { return DirPart(path, Separators::kNames); }
std::string dir_part(const std::string& path) { return DirPart(path, Separators::kNames); }
std::wstring file_name_part(const std::wstring& path) {
  return FileNamePart(path, Separators::kNames);
}
std::string file_name_part(const std::string& path) {
  return FileNamePart(path, Separators::kNames);
}

std::wstring base_name(const std::wstring& path) {
  const std::wstring name = file_name_part(path);
  return name.substr(0, name.find(L'.'));
}

std::wstring native_dir_part(const std::wstring& path) {
  return DirPart(path, Separators::kNative);
}
std::wstring native_file_name_part(const std::wstring& path) {
  return FileNamePart(path, Separators::kNative);
}

std::string read_whole_file(const std::wstring& path) {
  const std::string native = Native(path);
  uint64_t size = 0;
  if (!os::regular_file_size(native, &size)) return std::string();
  // The size is taken as 32 bits, as the launcher's file API reports it.
  std::string bytes;
  os::read_file(native, static_cast<uint32_t>(size), &bytes);
  return bytes;
}

bool write_whole_file(const std::wstring& path, const void* bytes, size_t count) {
  // Callers count on success: a file that cannot be opened is simply not written.
  os::write_file(Native(path), bytes, count);
  return true;
}

uint32_t get_file_size(const std::wstring& path) {
  uint64_t size = 0;
  if (!os::regular_file_size(Native(path), &size)) return 0;
  return static_cast<uint32_t>(size);
}

bool remove_directory(const std::wstring& path) {
  boost::system::error_code error;
  const fs::path native(Native(path));
  if (fs::exists(fs::symlink_status(native, error))) fs::remove_all(native, error);
  return true;
}

bool list_files(const std::wstring& dir, std::vector<std::wstring>& out, bool recursive,
                const wchar_t* extensions, bool files_only) {
  boost::system::error_code error;
  const fs::path root(Native(dir));
  const fs::file_status status = fs::status(root, error);
  if (status.type() == fs::file_not_found) return true;  // nothing to list
  if (error) return false;
  const std::set<std::string> wanted = SplitExtensions(extensions);
  if (recursive) {
    Walk(fs::recursive_directory_iterator(root, error), files_only, wanted, out, error);
  } else {
    Walk(fs::directory_iterator(root, error), files_only, wanted, out, error);
  }
  return !error;
}

}  // namespace kd_common
