// One HTTP GET per call over libcurl; the body comes back as raw bytes.
#pragma once

#include <cstddef>
#include <string>

namespace kd_common {

// Sink in libcurl's write-callback form; its user pointer is the request's std::string body.
using HttpBodySink = size_t (*)(char* data, size_t size, size_t count, void* user);

// Public resolvers used when a caller asks for them (ignored by a libcurl built without c-ares).
inline constexpr const char* kPublicDnsServers =
    "114.114.114.114,223.5.5.5,119.29.29.29,180.76.76.76";

// Body length on success (body moved into out), 0 on any failure (out untouched).
size_t HttpGet(const std::string& url, std::string& out, long timeout_seconds,
               HttpBodySink sink = nullptr, bool use_public_dns = false);
// headers: lines separated by CR/LF runs; each non-empty part is sent as it stands.
size_t HttpGetWithHeaders(const std::string& url, const std::string& headers, std::string& out,
                          long timeout_seconds, bool use_public_dns = false);
// libcurl's result code: 0 success, 2 when no handle could be made, else the transfer's code.
int HttpGetWithHeadersResult(const std::string& url, const std::string& headers,
                             const std::string& dns_switch, std::string& out,
                             long timeout_seconds);

}  // namespace kd_common
