// The engine's GET: the version check and the update list are asked once and, when that brings
// nothing, once more after a pause.
#pragma once

#include <string>
#include <thread>

#include "kd_common/curl/http_request.h"

namespace launcher_core {

// 0 with the body in *body when an attempt succeeded; otherwise the second attempt's transfer
// code, with *body holding whatever it received. The first attempt counts as failed when it
// brings no body, an empty one included. header: lines for the request (may be empty). Blocks
// the calling thread for up to two request time limits and the pause between them.
int GetWithRetry(const std::string& url, const std::string& header,
                 const kd_common::HttpBounds& bounds, std::string* body);

// GetWithRetry (no header) on a thread of its own, started at construction: a second document
// fetched while the caller fetches the first costs no round trips of its own. Where no thread
// can be made, Wait fetches it then. The destructor waits for the thread.
class BackgroundGet {
 public:
  BackgroundGet(std::string url, const kd_common::HttpBounds& bounds);
  ~BackgroundGet();
  BackgroundGet(const BackgroundGet&) = delete;
  BackgroundGet& operator=(const BackgroundGet&) = delete;

  // GetWithRetry's result and body, once the fetch has ended.
  int Wait(std::string* body);

 private:
  void Fetch() { code_ = GetWithRetry(url_, std::string(), bounds_, &body_); }

  const std::string url_;
  const kd_common::HttpBounds bounds_;
  std::string body_;
  int code_ = -1;
  std::thread thread_;
};

}  // namespace launcher_core
