// Removal of old day files from the log directory.
#pragma once

#include <string>

#include <boost/date_time/gregorian/gregorian_types.hpp>

namespace kd_common {
namespace log_cleanup {

enum class FileDate {
  kNone,     // no "log" or no "." after it: not a day file, left alone
  kInvalid,  // "log" and "." are there but the text between is no date
  kFound,
};

// The date of a day file name: the text after the first "log" up to the next ".", read as
// YYYYMMDD (eight digits, a real calendar day).
FileDate day_file_date(const std::wstring& file_name, boost::gregorian::date* date);

// Deletes the ".txt" day files directly in dir dated before the day before yesterday or after
// today; today's, yesterday's and the day before's stay. Files are walked in name order and the
// first name whose date does not read ends the walk, leaving the files after it alone.
// Never throws; failures (listing, deleting) are silent.
void clean_log_dir(const std::wstring& dir, const boost::gregorian::date& today);

}  // namespace log_cleanup
}  // namespace kd_common
