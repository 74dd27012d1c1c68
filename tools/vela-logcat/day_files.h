// Day files by name: "<folder>/<name>_logYYYYMMDD.txt", one per writer and local day.
#pragma once

#include <string>
#include <vector>

namespace vela_logcat {

struct DayFile {
  std::string path;
  std::string prefix;  // the path up to the date: one writer's series of day files
  int date = 0;        // YYYYMMDD as a number, so that later days compare greater
};

// Whether path names a day file (its name ends in eight digits and ".txt"); fills *file.
bool parse_day_file(const std::string& path, DayFile* file);

// Whether path is an existing folder.
bool is_folder(const std::string& path);

// The day files directly in folder, each writer's series in date order ("" folder: none).
std::vector<DayFile> list_day_files(const std::string& folder);

// The next day file of current's series that exists now: the earliest one dated after it.
bool next_day_file(const DayFile& current, DayFile* next);

}  // namespace vela_logcat
