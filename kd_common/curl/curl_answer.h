// What the HTTP answer of a transfer says, for deciding whether it carried the file and for
// naming the cause when it did not.
#pragma once

#include <curl/curl.h>

#include <string>

namespace kd_common {

// The status of the transfer's last answer; 0 when no answer came (a connection that failed).
long answer_status(CURL* curl);
// 200 (the file) and 206 (its rest, for a range request) carry the file; redirects, which we
// never follow, and every other status do not.
bool is_file_status(long status);

// Keeps the Location header of the transfer's last answer (at most kMaxLocation bytes, blanks
// around it dropped) in the std::string given as CURLOPT_HEADERDATA: libcurl reports where a
// redirect would have led only when the transfer succeeded, and ours fail on a redirect.
constexpr size_t kMaxLocation = 4096;
size_t keep_location_header(char* data, size_t size, size_t count, void* location);

// For a redirect status with a Location: ", Location[URL]" (cut for the log), else "".
std::string location_note(long status, const std::string& location);

}  // namespace kd_common
