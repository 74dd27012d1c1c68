// Trusted roots of every HTTPS request: the system roots, plus the PEM file named by the CaBundle
// setting when there is one (libcurl's CA file option would replace the system roots, so both
// are handed over together as one in-memory bundle).
#pragma once

#include <curl/curl.h>

#include <string>

namespace kd_common {

// Sets the combined bundle on the handle when ServiceEnvironment's ca_bundle() is set and
// readable; otherwise leaves libcurl's defaults. The file is read once per process (and once
// more only if the setting names another file); a refused file is logged once. CURLE_OK when
// nothing had to be set. Any thread.
CURLcode curl_apply_trust(CURL* curl);

// The system bundle followed by the extra PEM file; "" when the extra file is not a regular
// file of at most 4 MiB (a FIFO or a device is refused without waiting on it) or is empty.
std::string combined_ca_bundle(const std::string& extra_file);

}  // namespace kd_common
