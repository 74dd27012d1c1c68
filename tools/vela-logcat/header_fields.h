// The columns of a record's header that the filters look at.
#pragma once

#include <string>

namespace vela_logcat {

struct HeaderFields {
  std::string name;   // the first bracket: the writing executable's name
  std::string level;  // the level text without its padding: "INFO", "NO_LEVEL"
  long thread = 0;    // the tid column
};

// Reads the fields of a header that log_format::header_length accepted. False when they cannot
// be found (no such header).
bool read_header_fields(const std::string& header, HeaderFields* fields);

}  // namespace vela_logcat
