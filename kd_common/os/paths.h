// Where things are: the running executable, loaded modules and the user's special folders.
// Native (narrow) paths without a trailing "/"; "" when the system cannot tell. On Windows they
// are in the ANSI code page with "\" separators, and the folders are the shell's (local
// application data, the desktop, the all-users desktop, %USERPROFILE%).
#pragma once

#include <filesystem>
#include <string>

namespace kd_common {
namespace os {

// The characters that end a folder's name in a path the system gives, and whether the system
// reads names the Windows way: "C:" and "name:stream" as places of their own, trailing dots and
// blanks of a part dropped (so "... " is "..").
#ifdef _WIN32
inline constexpr const wchar_t* kNativeSeparators = L"\\/";
inline constexpr bool kWindowsNames = true;
#else
inline constexpr const wchar_t* kNativeSeparators = L"/";
inline constexpr bool kWindowsNames = false;
#endif

// A native (narrow) path as std::filesystem takes it, and back. On Windows the standard library
// reads a narrow string in the C run time's locale, which need not be the ANSI code page that
// narrow paths are in (a user locale other than the system's, or none set): a name outside ASCII
// would become another name. The path goes through UTF-16 there.
std::filesystem::path filesystem_path(const std::string& native);
std::string native_path(const std::filesystem::path& path);

// Full path of the running executable.
std::string executable_path();
// Full path of a loaded module (the executable or a shared object) given by its full path or
// its file name; "" when no such module is loaded.
std::string module_path(const std::string& module);

// The user's home: $HOME, else the password database.
std::string home_dir();
// $XDG_DATA_HOME when it is absolute, else ~/.local/share. Not created.
std::string data_home_dir();
// $XDG_STATE_HOME when it is absolute, else ~/.local/state: what a program keeps between its
// starts that is not worth a backup (logs). Not created. "" on Windows, which has no such
// place apart from the program's own folder.
std::string state_home_dir();
// XDG_DESKTOP_DIR of user-dirs.dirs in $XDG_CONFIG_HOME (default ~/.config), else ~/Desktop;
// created when missing. "" when it is not there and cannot be made.
std::string desktop_dir();
// The all-users desktop: the folder set through set_common_desktop_dir, by default the same
// folder as desktop_dir (on Windows the shell's all-users desktop). Created when missing.
std::string common_desktop_dir();
// Names the all-users desktop (from a setting); "" restores the default.
void set_common_desktop_dir(const std::string& dir);

}  // namespace os
}  // namespace kd_common
