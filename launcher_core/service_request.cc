/*
 * Fetches a document with one retry, either in the caller's thread or through BackgroundGet on its
 * own. Wait hands over the result after joining the thread, so body_ and code_ need no lock.
 */
#include "launcher_core/service_request.h"

#include <chrono>
#include <thread>

namespace launcher_core {
namespace {

constexpr long kRequestTimeoutSeconds = 5;
constexpr std::chrono::milliseconds kRetryPause(3000);

}  // namespace

int GetWithRetry(const std::string& url, const std::string& header,
                 const kd_common::HttpBounds& bounds, std::string* body) {
  if (kd_common::HttpGetWithHeaders(url, header, *body, kRequestTimeoutSeconds, false, bounds) >
      0)
    return 0;
  std::this_thread::sleep_for(kRetryPause);
  return kd_common::HttpGetWithHeadersResult(url, header, std::string(), *body,
                                             kRequestTimeoutSeconds, bounds);
}

BackgroundGet::BackgroundGet(std::string url, const kd_common::HttpBounds& bounds)
    : url_(std::move(url)), bounds_(bounds) {
  try {
    thread_ = std::thread(&BackgroundGet::Fetch, this);
  } catch (...) {
    // No thread: Wait fetches in the caller's.
  }
}

// Fetch writes to this object's members, and destroying a joinable std::thread would end the
// process.
BackgroundGet::~BackgroundGet() {
  if (thread_.joinable()) thread_.join();
}

int BackgroundGet::Wait(std::string* body) {
  if (thread_.joinable())
    thread_.join();
  else if (code_ < 0)
    Fetch();
  *body = std::move(body_);
  // The body has been moved out, so it can be collected only once.
  return code_;
}

}  // namespace launcher_core
