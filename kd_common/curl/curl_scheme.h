// Which URL schemes a transfer may use, set on its handle before it starts.
#pragma once

#include <curl/curl.h>

#include "kd_common/curl/http_request.h"

namespace kd_common {

// kService: http and https; kConfiguration: also file. Redirects (never followed by our
// requests) could only lead to http or https. Not CURLE_OK when libcurl refused the setting:
// the caller must then not perform the transfer, which would otherwise go anywhere.
CURLcode curl_limit_schemes(CURL* curl, UrlOrigin origin);

}  // namespace kd_common
