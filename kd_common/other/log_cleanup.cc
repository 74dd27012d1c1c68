#include "kd_common/other/log_cleanup.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "kd_common/file_helper.h"
#include "kd_common/os/debug_output.h"
#include "kd_common/text.h"

namespace kd_common {
namespace log_cleanup {
namespace {

// Files of today, yesterday and the day before stay.
constexpr long kKeptDays = 2;

int digit_value(wchar_t c) { return c >= L'0' && c <= L'9' ? c - L'0' : -1; }

}  // namespace

FileDate day_file_date(const std::wstring& file_name, boost::gregorian::date* date) {
  const size_t log = file_name.find(L"log");
  if (log == std::wstring::npos) return FileDate::kNone;
  const size_t start = log + 3;
  const size_t dot = file_name.find(L'.', start);
  if (dot == std::wstring::npos) return FileDate::kNone;
  if (dot - start != 8) return FileDate::kInvalid;
  int fields[3] = {0, 0, 0};
  const size_t widths[3] = {4, 2, 2};
  size_t at = start;
  for (int f = 0; f < 3; ++f) {
    for (size_t i = 0; i < widths[f]; ++i, ++at) {
      const int digit = digit_value(file_name[at]);
      if (digit < 0) return FileDate::kInvalid;
      fields[f] = fields[f] * 10 + digit;
    }
  }
  try {
    // The date type checks the ranges of year, month and day of month.
    *date = boost::gregorian::date(fields[0], fields[1], fields[2]);
  } catch (const std::exception&) {
    return FileDate::kInvalid;
  }
  return FileDate::kFound;
}

void clean_log_dir(const std::wstring& dir, const boost::gregorian::date& today) {
  os::debug_output(wide_to_ansi(dir));
  try {
    std::vector<std::wstring> paths;
    if (!list_files(dir, paths, false, L".txt", true)) return;
    // Name order, so that where a bad name stops the walk does not depend on the directory.
    std::sort(paths.begin(), paths.end());
    for (const std::wstring& path : paths) {
      boost::gregorian::date date;
      // A listed path: only "/" separates, so a "\" in a folder's name stays in the folder.
      const FileDate found = day_file_date(native_file_name_part(path), &date);
      if (found == FileDate::kNone) continue;
      if (found == FileDate::kInvalid) return;  // leaves this and every later file
      const long age = (today - date).days();
      if (age > kKeptDays || age < 0) std::remove(wide_to_ansi(path).c_str());
    }
  } catch (...) {
    // The cleanup never reports; the first failure ends it.
  }
}

}  // namespace log_cleanup
}  // namespace kd_common
