/*
 * Turns libcurl's view of an HTTP answer into a status and a redirect note for the downloader.
 * During a transfer the header callback fills a string the caller owns; afterwards location_note
 * combines it with the status from answer_status. That string must outlive the transfer.
 */
#include "kd_common/curl/curl_answer.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "kd_common/other/other.h"

namespace kd_common {

namespace {

// prefix must be lower case, since only data is folded; size bounds the read because libcurl's
// header lines carry no terminating NUL.
bool StartsWithNoCase(const char* data, size_t size, const char* prefix) {
  const size_t length = std::strlen(prefix);
  if (size < length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(data[i])) != prefix[i]) return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

long answer_status(CURL* curl) {
  long status = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return 0;
  return status;
}

bool is_file_status(long status) { return status == 200 || status == 206; }

size_t keep_location_header(char* data, size_t size, size_t count, void* location) {
  std::string* kept = static_cast<std::string*>(location);
  const size_t bytes = size * count;
  static const char kName[] = "location:";
  // Each answer's status line starts its headers: a Location belongs to the answer it came in.
  if (StartsWithNoCase(data, bytes, "http/")) {
    kept->clear();
  } else if (StartsWithNoCase(data, bytes, kName)) {
    // Starts at 9, just past the colon: "Location: /a\r\n" ends with first 10 and end 12, keeping
    // "/a".
    size_t first = sizeof(kName) - 1;
    size_t end = bytes;
    while (first < end && IsBlank(data[first])) ++first;
    while (end > first && IsBlank(data[end - 1])) --end;
    kept->assign(data + first, std::min(end - first, kMaxLocation));
  }
  // A different count would make libcurl abort the transfer.
  return bytes;
}

std::string location_note(long status, const std::string& location) {
  if (status < 300 || status > 399 || location.empty()) return std::string();
  return ", Location[" + clip_for_log(location) + "]";
}

}  // namespace kd_common
