// freedesktop.org desktop entries: launcher icons on the desktop (the stand-in for shell links)
// and URL-scheme handlers (the stand-in for a registered URL protocol). On Windows the same calls
// make the real things: a shell link (.lnk) and the URL protocol under the registry's class
// root; there desktop_entry_text gives "" and write_desktop_entry false (no caller needs them).
#pragma once

#include <string>
#include <vector>

namespace kd_common {
namespace os {

struct DesktopEntry {
  std::string name;                    // Name=
  std::string program;                 // first word of Exec=, quoted as needed
  std::vector<std::string> arguments;  // further words of Exec=, quoted as needed
  std::string field_code;              // appended to Exec= as it stands, e.g. "%u"; "" for none
  std::string working_dir;             // Path=, "" for none
  std::string comment;                 // Comment=, "" (or the name itself) for none
  std::string icon;                    // Icon=, "" for none
  std::string mime_type;               // MimeType=, "" for none
  std::string startup_wm_class;        // StartupWMClass=, "" for none
  bool no_display = false;             // NoDisplay=true keeps it out of application menus
};

// The class of the launcher's windows (res_name and res_class of WM_CLASS): StartupWMClass= of
// every entry the launcher writes, so a desktop groups the running window under its entry.
inline constexpr const char kWindowClassName[] = "velalauncher";

// Every entry the launcher writes carries this key set to "true": it tells the launcher's own
// entries from the user's, whatever their names.
inline constexpr const char kOwnEntryKey[] = "X-Vela-Launcher";

// The entry as the text of a .desktop file (UTF-8 values, escaped so that no value can add a
// line or a key of its own), with the key of ours.
std::string desktop_entry_text(const DesktopEntry& entry);
// Replaces the file in one rename, executable (desktops run only entries marked so).
bool write_desktop_entry(const std::string& path, const DesktopEntry& entry);
// "<name>.desktop" with every "/" made "_", so a name never leads out of its folder. On Windows
// "<name>.lnk", with "_" for every character no file name may hold and before a device name.
std::string desktop_file_name(const std::string& name);

enum class EntryOwner {
  kAbsent,   // nothing at the path, not even a dangling link
  kOurs,     // the launcher's own entry: it may be replaced or removed
  kForeign,  // anything else: to be left as it is
};
// Whose entry is at `path`. Ours is a regular file (not a link) of at most kMaxEntryBytes whose
// [Desktop Entry] group carries kOwnEntryKey=true or whose Exec starts `program` (a full path);
// anything else that is there, readable or not, is foreign. On Windows ours is a shell link whose
// target is `program`.
EntryOwner desktop_entry_owner(const std::string& path, const std::string& program);
inline constexpr size_t kMaxEntryBytes = size_t{64} << 10;

// Saves an entry that starts `target` as folder/<name>.desktop, the Linux form of a shell link:
// working_dir "" means the target's folder, name "" the target's file name without extension,
// icon "" the launcher's icon in the theme (kAppIconName, app_icon.h), as a shell link without
// an icon shows the executable's own; StartupWMClass is kWindowClassName. False when no folder
// is given or the file cannot be written. On Windows icon "" sets no icon of the link's own.
bool create_desktop_shortcut(const std::string& target, const std::string& folder,
                             const std::string& name, const std::vector<std::string>& arguments,
                             const std::string& working_dir, const std::string& description,
                             const std::string& icon);

// The application menu's folder, $XDG_DATA_HOME/applications, created when missing; "" when it
// cannot be made. On Windows "": the launcher keeps no menu entry of its own there.
std::string application_menu_dir();
// The menu entry's file name for a shortcut name: "velalauncher-" + desktop_file_name(name). The
// prefix keeps a channel named like an installed program ("firefox") from hiding that program's
// own entry, which an entry of the same file name in the user's folder would.
std::string menu_file_name(const std::string& name);

enum class EntryWrite {
  kUnchanged,  // the file already held exactly the entry
  kWritten,
  kFailed,
};
// The menu's twin of create_desktop_shortcut (no arguments, the target's folder to work in):
// folder/menu_file_name(name) with the same text the shortcut gets, written (by one rename) only
// when the file does not hold exactly that text already. Whose file is there is the caller's
// question. On Windows kFailed.
EntryWrite refresh_menu_entry(const std::string& target, const std::string& folder,
                              const std::string& name, const std::string& description,
                              const std::string& icon);

// True when a handler of x-scheme-handler/<scheme> would start: an entry named as a default or
// an added association in some mimeapps.list (the user's, the system's, the current desktops'
// own), or claiming the scheme in a mimeinfo.cache, that is installed, not hidden, and whose
// TryExec and Exec programs are there. An entry whose program is gone (its installation
// removed) does not count, as desktops pass over it too. On Windows: when
// <scheme>\Shell\Open\Command exists under HKEY_CLASSES_ROOT, whatever it names.
bool scheme_handler_registered(const std::string& scheme);
// Installs "<scheme>-url-handler.desktop" in $XDG_DATA_HOME/applications, starting `program`
// with the URL (with the launcher's icon and window class), and makes it the default for the
// scheme in $XDG_CONFIG_HOME/mimeapps.list. False, with nothing written, when a file of that
// name is there that is not the launcher's (desktop_entry_owner), or the list cannot be read or
// is past 4 MiB (it is never cut down). On Windows it writes the URL protocol under
// HKEY_CLASSES_ROOT (the user's own classes when the machine's may not be written): "URL:<scheme> protocol", "URL Protocol", the command
// "\"<program>\" \"%1\"" and DefaultIcon.
bool register_scheme_handler(const std::string& scheme, const std::string& program);

}  // namespace os
}  // namespace kd_common
