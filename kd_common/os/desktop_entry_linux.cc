// freedesktop.org desktop entries: their text, their owner, the desktop shortcut and its
// application-menu twin.
#include "kd_common/os/desktop_entry.h"

#include <filesystem>
#include <sstream>

#include "kd_common/os/app_icon.h"
#include "kd_common/os/desktop_entry_reader.h"
#include "kd_common/os/file_io.h"
#include "kd_common/os/file_mode.h"
#include "kd_common/os/paths.h"

namespace kd_common {
namespace os {

namespace {

constexpr size_t kMaxFileNameBytes = 255;
constexpr const char kMenuFilePrefix[] = "velalauncher-";

// Escapes a string value: no value may end its line or start a key of its own.
std::string escape_value(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case ' ': out += i == 0 ? "\\s" : " "; break;
      default: out += c;
    }
  }
  return out;
}

// One word of Exec: quoted when it holds a reserved character; "%" is doubled so it is never a
// field code.
std::string exec_word(const std::string& word) {
  static const std::string kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string escaped;
  bool quote = word.empty();
  for (const char c : word) {
    if (kReserved.find(c) != std::string::npos) quote = true;
    if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return quote ? "\"" + escaped + "\"" : escaped;
}

// True when the [Desktop Entry] group of the text marks the entry as ours or starts program.
bool names_us(const std::string& text, const std::string& program) {
  std::stringstream in(text);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      inside = line == "[Desktop Entry]";
      continue;
    }
    const size_t equals = line.find('=');
    if (!inside || equals == std::string::npos) continue;
    const std::string key = trim_blanks(line.substr(0, equals));
    const std::string value = unescape_entry_value(trim_blanks(line.substr(equals + 1)));
    if (key == kOwnEntryKey && value == "true") return true;
    if (key == "Exec" && !program.empty() && exec_program(value) == program) return true;
  }
  return false;
}

bool make_folders(const std::string& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  return std::filesystem::is_directory(dir, error);
}

// The entry of a shortcut that starts `target`, as create_desktop_shortcut describes it.
DesktopEntry shortcut_entry(const std::string& target, const std::string& name,
                            const std::vector<std::string>& arguments,
                            const std::string& working_dir, const std::string& description,
                            const std::string& icon) {
  const size_t slash = target.rfind('/');
  const std::string target_dir =
      slash == std::string::npos ? std::string() : target.substr(0, slash);
  DesktopEntry entry;
  entry.name = name;
  if (entry.name.empty()) {
    entry.name = slash == std::string::npos ? target : target.substr(slash + 1);
    const size_t dot = entry.name.rfind('.');
    if (dot != std::string::npos && dot > 0) entry.name.resize(dot);
  }
  entry.program = target;
  entry.arguments = arguments;
  entry.working_dir = working_dir.empty() ? target_dir : working_dir;
  entry.comment = description;
  entry.icon = icon.empty() ? std::string(kAppIconName) : icon;
  entry.startup_wm_class = kWindowClassName;
  return entry;
}

}  // namespace

std::string desktop_entry_text(const DesktopEntry& entry) {
  std::string exec = exec_word(entry.program);
  for (const std::string& argument : entry.arguments) exec += " " + exec_word(argument);
  if (!entry.field_code.empty()) exec += " " + entry.field_code;

  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + escape_value(entry.name) + "\n";
  text += "Exec=" + escape_value(exec) + "\n";
  if (!entry.working_dir.empty()) text += "Path=" + escape_value(entry.working_dir) + "\n";
  // A comment that only repeats the name says nothing (desktops would show the name twice).
  if (!entry.comment.empty() && entry.comment != entry.name)
    text += "Comment=" + escape_value(entry.comment) + "\n";
  if (!entry.icon.empty()) text += "Icon=" + escape_value(entry.icon) + "\n";
  if (!entry.mime_type.empty()) text += "MimeType=" + escape_value(entry.mime_type) + ";\n";
  if (!entry.startup_wm_class.empty())
    text += "StartupWMClass=" + escape_value(entry.startup_wm_class) + "\n";
  if (entry.no_display) text += "NoDisplay=true\n";
  text += "Terminal=false\n";
  text += std::string(kOwnEntryKey) + "=true\n";
  return text;
}

bool write_desktop_entry(const std::string& path, const DesktopEntry& entry) {
  // Replaced by a rename, so a desktop never shows half an entry; not flushed to disk on the
  // spot, as the shortcut is written again at every start.
  const std::string text = desktop_entry_text(entry);
  InstalledFile file(path);
  return file.Open() && file.Write(text.data(), text.size()) && file.Commit(0755);
}

std::string desktop_file_name(const std::string& name) {
  std::string file = name.empty() ? std::string("_") : name;
  for (char& c : file)
    if (c == '/' || c == '\0') c = '_';
  const std::string extension = ".desktop";
  // Cut on a UTF-8 character boundary so the name stays valid text.
  size_t limit = kMaxFileNameBytes - extension.size();
  if (file.size() > limit) {
    while (limit > 0 && (static_cast<unsigned char>(file[limit]) & 0xC0) == 0x80) --limit;
    file.resize(limit);
  }
  return file + extension;
}

EntryOwner desktop_entry_owner(const std::string& path, const std::string& program) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return EntryOwner::kAbsent;
  if (error || status.type() != std::filesystem::file_type::regular) return EntryOwner::kForeign;
  // One byte more than an entry may hold tells a larger file from one of the largest size.
  std::string text;
  if (read_file(path, kMaxEntryBytes + 1, &text) != ReadStatus::kOk ||
      text.size() > kMaxEntryBytes)
    return EntryOwner::kForeign;
  return names_us(text, program) ? EntryOwner::kOurs : EntryOwner::kForeign;
}

bool create_desktop_shortcut(const std::string& target, const std::string& folder,
                             const std::string& name, const std::vector<std::string>& arguments,
                             const std::string& working_dir, const std::string& description,
                             const std::string& icon) {
  if (folder.empty()) return false;
  const DesktopEntry entry =
      shortcut_entry(target, name, arguments, working_dir, description, icon);
  return write_desktop_entry(folder + "/" + desktop_file_name(entry.name), entry);
}

std::string application_menu_dir() {
  const std::string data_home = data_home_dir();
  if (data_home.empty()) return std::string();
  const std::string folder = data_home + "/applications";
  return make_folders(folder) ? folder : std::string();
}

std::string menu_file_name(const std::string& name) {
  return desktop_file_name(std::string(kMenuFilePrefix) + name);
}

EntryWrite refresh_menu_entry(const std::string& target, const std::string& folder,
                              const std::string& name, const std::string& description,
                              const std::string& icon) {
  if (folder.empty()) return EntryWrite::kFailed;
  const DesktopEntry entry = shortcut_entry(target, name, {}, std::string(), description, icon);
  const std::string path = folder + "/" + menu_file_name(entry.name);
  const std::string text = desktop_entry_text(entry);
  std::string current;
  if (read_file(path, text.size() + 1, &current) == ReadStatus::kOk && current == text)
    return EntryWrite::kUnchanged;
  return write_desktop_entry(path, entry) ? EntryWrite::kWritten : EntryWrite::kFailed;
}

}  // namespace os
}  // namespace kd_common
