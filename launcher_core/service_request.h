// The engine's GET: the version check and the update list are asked once and, when that brings
// nothing, once more after a pause.
#pragma once

#include <string>

#include "kd_common/curl/http_request.h"

namespace launcher_core {

// 0 with the body in *body when an attempt succeeded; otherwise the second attempt's transfer
// code, with *body holding whatever it received. The first attempt counts as failed when it
// brings no body, an empty one included. header: lines for the request (may be empty). Blocks
// the calling thread for up to two request time limits and the pause between them.
int GetWithRetry(const std::string& url, const std::string& header,
                 const kd_common::HttpBounds& bounds, std::string* body);

}  // namespace launcher_core
