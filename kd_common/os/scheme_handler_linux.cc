// The handler of a URL scheme as freedesktop.org desktops associate applications: the entries a
// desktop would pick for x-scheme-handler/<scheme>, and the launcher's own handler entry with
// its line in the user's mimeapps.list.
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "kd_common/os/app_icon.h"
#include "kd_common/os/desktop_entry.h"
#include "kd_common/os/desktop_entry_reader.h"
#include "kd_common/os/file_io.h"
#include "kd_common/os/paths.h"
#include "kd_common/os/program_search.h"

namespace kd_common {
namespace os {
namespace {

constexpr const char kDefaultSection[] = "[Default Applications]";
constexpr const char kAddedSection[] = "[Added Associations]";
constexpr const char kCacheSection[] = "[MIME Cache]";
constexpr const char kEntryGroup[] = "[Desktop Entry]";
// A system's mimeinfo.cache is some 100 KiB; anything past this bound is not read.
constexpr uint64_t kMaxListBytes = uint64_t{4} << 20;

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

// The file's lines with `key` set to `value` in `section`, which is added when missing.
std::string with_key(const std::string& text, const char* section, const std::string& key,
                     const std::string& value) {
  std::stringstream in(text);
  std::string out;
  bool inside = false, done = false;
  for (std::string line; std::getline(in, line);) {
    const std::string trimmed = trim_blanks(line);
    if (!trimmed.empty() && trimmed[0] == '[') {
      if (inside && !done) {
        out += key + "=" + value + "\n";
        done = true;
      }
      inside = trimmed == section;
    } else if (inside && !done) {
      const size_t equals = trimmed.find('=');
      if (equals != std::string::npos &&
          lower_ascii(trim_blanks(trimmed.substr(0, equals))) == key) {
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

// The text of a list or cache file, at most kMaxListBytes of it; "" when it cannot be read.
std::string ReadList(const std::string& path) {
  std::string text;
  return read_file(path, kMaxListBytes, &text) == ReadStatus::kOk ? text : std::string();
}

std::vector<std::string> DataDirs() {
  std::vector<std::string> dirs;
  const std::string data_home = data_home_dir();
  if (!data_home.empty()) dirs.push_back(data_home);
  for (const std::string& dir : env_dirs("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
    dirs.push_back(dir);
  return dirs;
}

// The mimeapps.list files in the order a desktop reads them: in each folder the lists of the
// current desktops ($XDG_CURRENT_DESKTOP) before the common one.
std::vector<std::string> AssociationLists(const std::vector<std::string>& data_dirs) {
  std::vector<std::string> folders;
  const std::string config_home = config_home_dir();
  if (!config_home.empty()) folders.push_back(config_home);
  for (const std::string& dir : env_dirs("XDG_CONFIG_DIRS", "/etc/xdg")) folders.push_back(dir);
  for (const std::string& dir : data_dirs) folders.push_back(dir + "/applications");
  const char* current = std::getenv("XDG_CURRENT_DESKTOP");
  std::stringstream names(current != nullptr ? current : "");
  std::vector<std::string> desktops;
  for (std::string name; std::getline(names, name, ':');)
    if (!name.empty() && name.find('/') == std::string::npos)
      desktops.push_back(lower_ascii(name));
  std::vector<std::string> lists;
  for (const std::string& folder : folders) {
    for (const std::string& desktop : desktops)
      lists.push_back(folder + "/" + desktop + "-mimeapps.list");
    lists.push_back(folder + "/mimeapps.list");
  }
  return lists;
}

// The desktop ids that name a handler of `key`, most preferred first: the defaults of every
// list, then their added associations, then the folders' caches.
std::vector<std::string> HandlerIds(const std::string& key) {
  const std::vector<std::string> data_dirs = DataDirs();
  std::vector<std::string> texts;
  for (const std::string& list : AssociationLists(data_dirs)) texts.push_back(ReadList(list));
  std::vector<std::string> ids;
  const auto add = [&ids, &key](const std::string& text, const char* section) {
    for (const std::string& value : group_values(text, section, key, true))
      for (const std::string& id : list_items(value)) ids.push_back(id);
  };
  for (const std::string& text : texts) add(text, kDefaultSection);
  for (const std::string& text : texts) add(text, kAddedSection);
  for (const std::string& dir : data_dirs)
    add(ReadList(dir + "/applications/mimeinfo.cache"), kCacheSection);
  return ids;
}

bool IsRegularFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// The file of desktop id `id` below `folder`: "vendor-app.desktop" may also be
// "vendor/app.desktop". Only folders that exist are followed, which bounds the search.
std::string FindEntryBelow(const std::string& folder, const std::string& id) {
  if (IsRegularFile(folder + "/" + id)) return folder + "/" + id;
  for (size_t dash = id.find('-'); dash != std::string::npos; dash = id.find('-', dash + 1)) {
    const std::string sub = folder + "/" + id.substr(0, dash);
    std::error_code error;
    if (dash == 0 || !std::filesystem::is_directory(sub, error)) continue;
    const std::string found = FindEntryBelow(sub, id.substr(dash + 1));
    if (!found.empty()) return found;
  }
  return std::string();
}

std::string FindEntry(const std::string& id) {
  // An id is a file name: one that climbs out of the folders names nothing.
  if (id.find('/') != std::string::npos || id[0] == '.') return std::string();
  for (const std::string& dir : DataDirs()) {
    const std::string found = FindEntryBelow(dir + "/applications", id);
    if (!found.empty()) return found;
  }
  return std::string();
}

// True when the entry would start something, as a desktop decides it: not hidden, and the
// programs of TryExec and of Exec are there.
bool EntryStarts(const std::string& path) {
  std::string text;
  if (read_file(path, kMaxEntryBytes, &text) != ReadStatus::kOk) return false;
  for (const std::string& hidden : group_values(text, kEntryGroup, "Hidden", false))
    if (hidden == "true") return false;
  const std::vector<std::string> try_exec = group_values(text, kEntryGroup, "TryExec", false);
  if (!try_exec.empty() && find_program(unescape_entry_value(try_exec.front())).empty())
    return false;
  const std::vector<std::string> exec = group_values(text, kEntryGroup, "Exec", false);
  return !exec.empty() &&
         !find_program(exec_program(unescape_entry_value(exec.front()))).empty();
}

}  // namespace

bool scheme_handler_registered(const std::string& scheme) {
  for (const std::string& id : HandlerIds(lower_ascii("x-scheme-handler/" + scheme))) {
    const std::string path = FindEntry(id);
    if (!path.empty() && EntryStarts(path)) return true;
  }
  return false;
}

bool register_scheme_handler(const std::string& scheme, const std::string& program) {
  const std::string config_home = config_home_dir();
  const std::string applications = application_menu_dir();
  if (config_home.empty() || applications.empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(config_home, error);
  if (!std::filesystem::is_directory(config_home, error)) return false;

  const std::string mime_type = "x-scheme-handler/" + scheme;
  const std::string file_name = desktop_file_name(scheme + "-url-handler");
  DesktopEntry entry;
  entry.name = "URL:" + scheme + " protocol";
  entry.program = program;
  entry.field_code = "%u";
  const size_t slash = program.rfind('/');
  if (slash != std::string::npos) entry.working_dir = program.substr(0, slash);
  entry.mime_type = mime_type;
  entry.icon = kAppIconName;
  entry.startup_wm_class = kWindowClassName;
  entry.no_display = true;
  const std::string list_path = config_home + "/mimeapps.list";
  std::string list;
  // A list past the bound is not cut down to it: the user's other lines would be lost.
  if (read_file(list_path, kMaxListBytes + 1, &list) == ReadStatus::kFailed ||
      list.size() > kMaxListBytes)
    return false;
  // A file of that name that is not ours is someone's own handler: it stays.
  const std::string entry_path = applications + "/" + file_name;
  if (desktop_entry_owner(entry_path, program) == EntryOwner::kForeign ||
      !write_desktop_entry(entry_path, entry))
    return false;
  const std::string key = lower_ascii(mime_type);
  list = with_key(list, kDefaultSection, key, file_name + ";");
  list = with_key(list, kAddedSection, key, file_name + ";");
  // The user's own file, outside the installation: kept where a dotfiles link puts it.
  return replace_file(list_path, list.data(), list.size(), 0644, LinkAtTarget::kFollow);
}

}  // namespace os
}  // namespace kd_common
