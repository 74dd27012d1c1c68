// Runs one easy handle to completion on a multi handle that the caller keeps between transfers.
// curl_easy_perform builds and tears down a multi handle of its own for every transfer (a
// socket pair, a signal-handler swap and a connection cache each time); a long-lived one does
// that once, and its connection cache lets the next transfer to the same server reuse the
// connection. The connections close with the performer. The transfer itself, its options and
// its result code are those of curl_easy_perform.
#pragma once

#include <curl/curl.h>

namespace kd_common {

class CurlPerformer {
 public:
  CurlPerformer() = default;
  ~CurlPerformer();
  CurlPerformer(const CurlPerformer&) = delete;
  CurlPerformer& operator=(const CurlPerformer&) = delete;

  // The transfer's result code. Falls back to curl_easy_perform when no multi handle can be
  // made. One transfer at a time; any thread, but not two at once.
  CURLcode Perform(CURL* curl);

 private:
  CURLcode Drive(CURL* curl);

  CURLM* multi_ = nullptr;
};

}  // namespace kd_common
