#include "kd_common/curl/curl_perform.h"

namespace kd_common {

namespace {

// How long one wait for socket activity may last; libcurl shortens it to its own timers.
constexpr int kPollMs = 1000;

}  // namespace

CurlPerformer::~CurlPerformer() {
  if (multi_) curl_multi_cleanup(multi_);
}

CURLcode CurlPerformer::Perform(CURL* curl) {
  if (!multi_) multi_ = curl_multi_init();
  if (!multi_ || curl_multi_add_handle(multi_, curl) != CURLM_OK) return curl_easy_perform(curl);
  const CURLcode code = Drive(curl);
  curl_multi_remove_handle(multi_, curl);
  return code;
}

CURLcode CurlPerformer::Drive(CURL* curl) {
  // The multi interface fails only when memory runs out or a handle is broken; both end the
  // transfer as libcurl's easy interface would report running out of memory.
  int running = 1;
  while (running) {
    if (curl_multi_perform(multi_, &running) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    if (running && curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
      return CURLE_OUT_OF_MEMORY;
    }
  }
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
      return message->data.result;
    }
  }
  return CURLE_OUT_OF_MEMORY;  // finished without a result: cannot happen with a sane libcurl
}

}  // namespace kd_common
