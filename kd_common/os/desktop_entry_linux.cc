// Desktop entries and scheme handlers after the freedesktop.org Desktop Entry and MIME
// Applications Associations specifications.
#include "kd_common/os/desktop_entry.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kd_common/os/file_io.h"
#include "kd_common/os/file_mode.h"
#include "kd_common/os/paths.h"

namespace kd_common {
namespace os {

namespace {

constexpr const char kDefaultSection[] = "[Default Applications]";
constexpr const char kAddedSection[] = "[Added Associations]";
constexpr const char kCacheSection[] = "[MIME Cache]";
constexpr size_t kMaxFileNameBytes = 255;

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

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string absolute_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

std::string config_home_dir() {
  const std::string dir = absolute_env("XDG_CONFIG_HOME");
  if (!dir.empty()) return dir;
  const std::string home = home_dir();
  return home.empty() ? std::string() : home + "/.config";
}

std::vector<std::string> env_dirs(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  std::stringstream list(value != nullptr && value[0] != '\0' ? value : fallback);
  std::vector<std::string> dirs;
  for (std::string dir; std::getline(list, dir, ':');)
    if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);
  return dirs;
}

// True when the file's `section` has a non-empty value for `key` (names compared in lower case).
bool section_has_key(const std::string& path, const char* section, const std::string& key) {
  std::ifstream file(path);
  bool inside = false;
  for (std::string line; std::getline(file, line);) {
    line = trim(line);
    if (!line.empty() && line[0] == '[') {
      inside = line == section;
      continue;
    }
    const size_t equals = line.find('=');
    if (!inside || equals == std::string::npos) continue;
    if (lower(trim(line.substr(0, equals))) == key && !trim(line.substr(equals + 1)).empty())
      return true;
  }
  return false;
}

// The file's lines with `key` set to `value` in `section`, which is added when missing.
std::string with_key(const std::string& text, const char* section, const std::string& key,
                     const std::string& value) {
  std::stringstream in(text);
  std::string out;
  bool inside = false, done = false;
  for (std::string line; std::getline(in, line);) {
    const std::string trimmed = trim(line);
    if (!trimmed.empty() && trimmed[0] == '[') {
      if (inside && !done) {
        out += key + "=" + value + "\n";
        done = true;
      }
      inside = trimmed == section;
    } else if (inside && !done) {
      const size_t equals = trimmed.find('=');
      if (equals != std::string::npos && lower(trim(trimmed.substr(0, equals))) == key) {
        out += key + "=" + value + "\n";
        done = true;
        continue;
      }
    }
    out += line + "\n";
  }
  if (!done) {
    if (!inside) out += std::string(section) + "\n";
    out += key + "=" + value + "\n";
  }
  return out;
}

// A string value with its escapes (\s \n \t \r \\) undone.
std::string unescape_value(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      default: out += value[i];
    }
  }
  return out;
}

// The program of an Exec line (already unescaped): its first word, quoted or not, with the
// quoting and a doubled "%" undone.
std::string exec_program(const std::string& exec) {
  std::string word;
  size_t i = 0;
  if (!exec.empty() && exec[0] == '"') {
    for (i = 1; i < exec.size() && exec[i] != '"'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      word += exec[i];
    }
  } else {
    for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i) word += exec[i];
  }
  std::string program;
  for (size_t j = 0; j < word.size(); ++j) {
    program += word[j];
    if (word[j] == '%' && j + 1 < word.size() && word[j + 1] == '%') ++j;
  }
  return program;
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
    const std::string key = trim(line.substr(0, equals));
    const std::string value = unescape_value(trim(line.substr(equals + 1)));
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

}  // namespace

std::string desktop_entry_text(const DesktopEntry& entry) {
  std::string exec = exec_word(entry.program);
  for (const std::string& argument : entry.arguments) exec += " " + exec_word(argument);
  if (!entry.field_code.empty()) exec += " " + entry.field_code;

  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + escape_value(entry.name) + "\n";
  text += "Exec=" + escape_value(exec) + "\n";
  if (!entry.working_dir.empty()) text += "Path=" + escape_value(entry.working_dir) + "\n";
  if (!entry.comment.empty()) text += "Comment=" + escape_value(entry.comment) + "\n";
  if (!entry.icon.empty()) text += "Icon=" + escape_value(entry.icon) + "\n";
  if (!entry.mime_type.empty()) text += "MimeType=" + escape_value(entry.mime_type) + ";\n";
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
  const size_t slash = target.rfind('/');
  const std::string target_dir =
      slash == std::string::npos ? std::string() : target.substr(0, slash);
  std::string entry_name = name;
  if (entry_name.empty()) {
    entry_name = slash == std::string::npos ? target : target.substr(slash + 1);
    const size_t dot = entry_name.rfind('.');
    if (dot != std::string::npos && dot > 0) entry_name.resize(dot);
  }
  DesktopEntry entry;
  entry.name = entry_name;
  entry.program = target;
  entry.arguments = arguments;
  entry.working_dir = working_dir.empty() ? target_dir : working_dir;
  entry.comment = description;
  entry.icon = icon;
  return write_desktop_entry(folder + "/" + desktop_file_name(entry_name), entry);
}

bool scheme_handler_registered(const std::string& scheme) {
  const std::string key = lower("x-scheme-handler/" + scheme);
  std::vector<std::string> lists;
  const std::string config_home = config_home_dir();
  if (!config_home.empty()) lists.push_back(config_home + "/mimeapps.list");
  for (const std::string& dir : env_dirs("XDG_CONFIG_DIRS", "/etc/xdg"))
    lists.push_back(dir + "/mimeapps.list");
  std::vector<std::string> data_dirs;
  const std::string data_home = data_home_dir();
  if (!data_home.empty()) data_dirs.push_back(data_home);
  for (const std::string& dir : env_dirs("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
    data_dirs.push_back(dir);
  for (const std::string& dir : data_dirs) lists.push_back(dir + "/applications/mimeapps.list");

  for (const std::string& list : lists)
    if (section_has_key(list, kDefaultSection, key)) return true;
  for (const std::string& dir : data_dirs)
    if (section_has_key(dir + "/applications/mimeinfo.cache", kCacheSection, key)) return true;
  return false;
}

bool register_scheme_handler(const std::string& scheme, const std::string& program) {
  const std::string data_home = data_home_dir();
  const std::string config_home = config_home_dir();
  if (data_home.empty() || config_home.empty()) return false;
  const std::string applications = data_home + "/applications";
  if (!make_folders(applications) || !make_folders(config_home)) return false;

  const std::string mime_type = "x-scheme-handler/" + scheme;
  const std::string file_name = desktop_file_name(scheme + "-url-handler");
  DesktopEntry entry;
  entry.name = "URL:" + scheme + " protocol";
  entry.program = program;
  entry.field_code = "%u";
  const size_t slash = program.rfind('/');
  if (slash != std::string::npos) entry.working_dir = program.substr(0, slash);
  entry.mime_type = mime_type;
  entry.no_display = true;
  if (!write_desktop_entry(applications + "/" + file_name, entry)) return false;

  const std::string list_path = config_home + "/mimeapps.list";
  std::string list;
  if (read_file(list_path, &list) == ReadStatus::kFailed) return false;
  const std::string key = lower(mime_type);
  list = with_key(list, kDefaultSection, key, file_name + ";");
  list = with_key(list, kAddedSection, key, file_name + ";");
  // The user's own file, outside the installation: kept where a dotfiles link puts it.
  return replace_file(list_path, list.data(), list.size(), 0644, LinkAtTarget::kFollow);
}

}  // namespace os
}  // namespace kd_common
