/*
 * Finds log files whose names end in an eight-digit date and ".txt", and groups them into series
 * that share the path before the date. parse_day_file splits one path without touching the disk;
 * list_day_files scans a folder and keeps the names that split, sorted by series and then date.
 * next_day_file lists the folder again on each call, so it also sees files created since the last
 * one.
 */
#include "day_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "kd_common/os/paths.h"

namespace vela_logcat {
namespace {

namespace fs = std::filesystem;

constexpr size_t kDateDigits = 8;
const char kExtension[] = ".txt";

const char* separators() { return kd_common::os::kWindowsNames ? "\\/" : "/"; }

std::string folder_of(const std::string& path) {
  const size_t cut = path.find_last_of(separators());
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

std::string name_of(const std::string& path) {
  const size_t cut = path.find_last_of(separators());
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

bool parse_day_file(const std::string& path, DayFile* file) {
  const size_t suffix = sizeof kExtension - 1;
  if (path.size() < kDateDigits + suffix ||
      path.compare(path.size() - suffix, suffix, kExtension) != 0)
    return false;
  // For "a_log20240305.txt" this is 17 - 4 - 8 = 5, so the prefix is "a_log" and the date
  // 20240305. Eight digits fit an int; they are not checked against a calendar.
  const size_t date_at = path.size() - suffix - kDateDigits;
  int date = 0;
  for (size_t i = date_at; i < date_at + kDateDigits; ++i) {
    if (path[i] < '0' || path[i] > '9') return false;
    date = date * 10 + (path[i] - '0');
  }
  file->path = path;
  file->prefix = path.substr(0, date_at);
  file->date = date;
  return true;
}

bool is_folder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(kd_common::os::filesystem_path(path), error);
}

std::vector<DayFile> list_day_files(const std::string& folder) {
  std::vector<DayFile> files;
  std::string base = folder;
  // Trailing separators go, so "logs/" and "logs" give the same prefixes; a lone "/" stays.
  while (base.size() > 1 && std::string(separators()).find(base.back()) != std::string::npos)
    base.pop_back();
  std::error_code error;
  fs::directory_iterator it(kd_common::os::filesystem_path(base), error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    // A failed type check skips this entry alone, since increment() sets error afresh before the
    // loop tests it.
    if (!it->is_regular_file(error)) continue;
    const std::string name = kd_common::os::native_path(it->path().filename());
    DayFile file;
    if (parse_day_file(base + "/" + name, &file)) files.push_back(file);
  }
  std::sort(files.begin(), files.end(), [](const DayFile& a, const DayFile& b) {
    return a.prefix != b.prefix ? a.prefix < b.prefix : a.date < b.date;
  });
  return files;
}

bool next_day_file(const DayFile& current, DayFile* next) {
  bool found = false;
  const std::string series = name_of(current.prefix);
  for (const DayFile& file : list_day_files(folder_of(current.prefix))) {
    // Compared by name: the folder may be spelled otherwise than the caller spelled it.
    if (file.date <= current.date || name_of(file.prefix) != series) continue;
    if (!found || file.date < next->date) {
      *next = file;
      found = true;
    }
  }
  return found;
}

}  // namespace vela_logcat
