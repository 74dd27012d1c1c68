// Paths, whole-file reads and writes, directory listing. Stateless; failures give "", 0 or false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kd_common {

// Paths from the system are bytes split at "/" only: "\" is an ordinary character of a name
// there. They convert to wide text and back without loss (see ansi_to_wide).
std::wstring get_install_dir();        // directory of the running executable, no trailing "/"
std::wstring get_install_dir_slash();  // the same with its trailing "/"
// Directory of the given module file; empty module: the executable.
std::wstring get_module_dir(const std::wstring& module = std::wstring());
std::wstring get_own_file_name();
std::string get_own_file_name_ansi();
std::wstring get_local_appdata_dir();
std::wstring get_desktop_dir();
std::wstring get_common_desktop_dir();

// The name rule, for names from lists and archives, where "\" and "/" both separate:
// up to and including the last backslash, else the last slash, else "".
std::wstring dir_part(const std::wstring& path);
std::string dir_part(const std::string& path);
// After the last backslash, else after the last slash, else "".
std::wstring file_name_part(const std::wstring& path);
std::string file_name_part(const std::string& path);
// file_name_part cut before its first dot.
std::wstring base_name(const std::wstring& path);

// The same for paths from the system (the executable's, the log folder's, a listing's), which
// only "/" separates: up to and including the last "/", else "".
std::wstring native_dir_part(const std::wstring& path);
// After the last "/", else "".
std::wstring native_file_name_part(const std::wstring& path);

std::string read_whole_file(const std::wstring& path);
bool write_whole_file(const std::wstring& path, const void* bytes, size_t count);
uint32_t get_file_size(const std::wstring& path);
bool remove_directory(const std::wstring& path);
// Appends full paths in walk order. extensions: comma-separated, each with its dot, exact match.
bool list_files(const std::wstring& dir, std::vector<std::wstring>& out, bool recursive,
                const wchar_t* extensions, bool files_only);

// 32-bit file-system redirection does not exist here; the guard answers as callers expect.
class Wow64FsRedirection {
 public:
  Wow64FsRedirection() = default;
  ~Wow64FsRedirection() { Revert(); }
  bool Disable() { disabled_ = true; return true; }
  bool Revert() { disabled_ = false; return true; }
 private:
  bool disabled_ = false;
};

}  // namespace kd_common
