// One process-wide libcurl share of the DNS cache and the TLS sessions, so that a new connection
// to a host seen before skips the look-up and resumes the TLS session. Connections themselves
// stay with the multi handle that drove them (CurlPerformer) and close with it. Every transfer
// still has its own easy handle and its own options.
#pragma once

#include <curl/curl.h>

namespace kd_common {

// The share, created on first use and kept until the process ends; null when libcurl refused it.
CURLSH* curl_shared_handle();
// Attaches the easy handle to the share; false (handle left unshared) when that is not possible.
bool curl_use_share(CURL* curl);

}  // namespace kd_common
