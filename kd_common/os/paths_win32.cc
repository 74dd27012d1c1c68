// Paths from the loader (GetModuleFileNameW), the environment and the shell's special folders
// (SHGetFolderPathW).
#include "kd_common/os/paths.h"

#include <windows.h>
#include <shlobj.h>

#include <mutex>

#include "kd_common/os/win32_support.h"

namespace kd_common {
namespace os {

std::filesystem::path filesystem_path(const std::string& native) {
  return std::filesystem::path(win32::acp_to_utf16(native));
}

std::string native_path(const std::filesystem::path& path) {
  return win32::utf16_to_acp(path.wstring());
}

namespace {

using win32::acp_to_utf16;
using win32::utf16_to_acp;

// Module paths longer than this are not real: the loader's limit is 32767 units.
constexpr DWORD kMaxModulePath = 32768;

std::mutex g_common_desktop_mutex;
std::string g_common_desktop;  // guarded by g_common_desktop_mutex; "" means the system's

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

void StripTrailingSeparators(std::wstring* path) {
  // "C:\" keeps its separator: without it the path names the drive's current folder.
  while (path->size() > 3 && IsSeparator(path->back())) path->pop_back();
}

std::wstring ModuleFileName(HMODULE module) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = GetModuleFileNameW(module, &buffer[0], size);
    if (length == 0) return std::wstring();
    // A cut name fills the buffer exactly (with or without the error set, by system version).
    if (length < size) {
      buffer.resize(length);
      return buffer;
    }
    if (size >= kMaxModulePath) return std::wstring();
    buffer.resize(size * 2);
  }
}

std::wstring FileNameOf(const std::wstring& path) {
  const size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

// The same path up to the case of its letters and the form of its separators.
bool SamePath(std::wstring a, std::wstring b) {
  for (wchar_t& c : a)
    if (c == L'/') c = L'\\';
  for (wchar_t& c : b)
    if (c == L'/') c = L'\\';
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// A special folder of the shell; created when `create` and missing. "" when the system has none.
std::string SpecialFolder(int csidl, bool create) {
  wchar_t buffer[MAX_PATH] = {};
  const int flags = csidl | (create ? CSIDL_FLAG_CREATE : 0);
  if (FAILED(SHGetFolderPathW(nullptr, flags, nullptr, SHGFP_TYPE_CURRENT, buffer)))
    return std::string();
  std::wstring folder(buffer);
  StripTrailingSeparators(&folder);
  return utf16_to_acp(folder);
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates the folder and its parents; true when it exists afterwards.
bool MakeFolders(const std::wstring& path) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  // Parents first; creating the root or a share fails harmlessly.
  for (size_t at = path.find_first_of(L"\\/", 1); at != std::wstring::npos;
       at = path.find_first_of(L"\\/", at + 1))
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  CreateDirectoryW(path.c_str(), nullptr);
  return IsDirectory(path);
}

}  // namespace

std::string executable_path() { return utf16_to_acp(ModuleFileName(nullptr)); }

std::string module_path(const std::string& module) {
  if (module.empty()) return std::string();
  std::wstring wide = acp_to_utf16(module);
  if (wide.empty()) return std::string();
  const bool by_path = wide.find_first_of(L"\\/:") != std::wstring::npos;
  std::wstring lookup = wide;
  for (wchar_t& c : lookup)
    if (c == L'/') c = L'\\';
  HMODULE handle = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, lookup.c_str(), &handle))
    return std::string();
  // The loader adds ".dll" to a name without extension and finds a module by its name alone;
  // only a module whose own name (or path) is the one asked for counts.
  const std::wstring path = ModuleFileName(handle);
  if (path.empty()) return std::string();
  if (by_path ? !SamePath(path, wide) : !SamePath(FileNameOf(path), wide)) return std::string();
  return utf16_to_acp(path);
}

std::string home_dir() {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"USERPROFILE", buffer, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    std::wstring home(buffer, length);
    StripTrailingSeparators(&home);
    return utf16_to_acp(home);
  }
  return SpecialFolder(CSIDL_PROFILE, false);
}

std::string data_home_dir() { return SpecialFolder(CSIDL_LOCAL_APPDATA, false); }

std::string state_home_dir() { return std::string(); }

std::string desktop_dir() { return SpecialFolder(CSIDL_DESKTOPDIRECTORY, true); }

std::string common_desktop_dir() {
  std::string dir;
  {
    std::lock_guard<std::mutex> lock(g_common_desktop_mutex);
    dir = g_common_desktop;
  }
  if (dir.empty()) return SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY, true);
  return MakeFolders(acp_to_utf16(dir)) ? dir : std::string();
}

void set_common_desktop_dir(const std::string& dir) {
  std::wstring value = acp_to_utf16(dir);
  StripTrailingSeparators(&value);
  std::lock_guard<std::mutex> lock(g_common_desktop_mutex);
  g_common_desktop = utf16_to_acp(value);
}

}  // namespace os
}  // namespace kd_common
