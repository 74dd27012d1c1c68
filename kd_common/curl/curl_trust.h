// Trusted roots of every HTTPS request: the system roots, plus the PEM file named by the CaBundle
// setting when there is one (libcurl's CA file option would replace the system roots, so both
// are handed over together as one in-memory bundle).
#pragma once

#include <curl/curl.h>

#include <string>

namespace kd_common {

// Sets the combined bundle on the handle when ServiceEnvironment's ca_bundle() is set and
// readable; otherwise leaves libcurl's defaults. CURLE_OK when nothing had to be set.
CURLcode curl_apply_trust(CURL* curl);

// The system bundle followed by the extra PEM file; "" when the extra file cannot be read.
std::string combined_ca_bundle(const std::string& extra_file);

}  // namespace kd_common
