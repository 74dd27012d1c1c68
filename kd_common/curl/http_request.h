// One HTTP GET per call over libcurl; the body comes back as raw bytes.
#pragma once

#include <cstddef>
#include <string>

namespace kd_common {

// Sink in libcurl's write-callback form; its user pointer is the request's std::string body.
// It is only handed blocks that keep the body within the request's bound.
using HttpBodySink = size_t (*)(char* data, size_t size, size_t count, void* user);

// Public resolvers used when a caller asks for them (ignored by a libcurl built without c-ares).
inline constexpr const char* kPublicDnsServers =
    "114.114.114.114,223.5.5.5,119.29.29.29,180.76.76.76";

// Where an address came from. Addresses the service hands out may only be http or https; those
// that the installation's own configuration names (xml_url, the settings.ini hosts) may also be
// file URLs.
enum class UrlOrigin { kService, kConfiguration };

// What one request may bring back and where it may go. A body longer than max_body_bytes fails
// the request (CURLE_FILESIZE_EXCEEDED); a scheme the origin does not allow fails it before any
// connection (CURLE_UNSUPPORTED_PROTOCOL). With only_success an answer of status 400 or more
// fails it too (CURLE_HTTP_RETURNED_ERROR): its body is an error page, not the document.
struct HttpBounds {
  size_t max_body_bytes;
  UrlOrigin origin;
  bool only_success = false;
};

// The version and the channel-package answers.
inline constexpr size_t kAnswerBodyLimit = size_t{1} << 20;
// The update list.
inline constexpr size_t kListBodyLimit = size_t{64} << 20;
inline constexpr HttpBounds kServiceAnswer{kAnswerBodyLimit, UrlOrigin::kService};

// Body length on success (body moved into out), 0 on any failure (out untouched).
size_t HttpGet(const std::string& url, std::string& out, long timeout_seconds,
               HttpBodySink sink = nullptr, bool use_public_dns = false,
               const HttpBounds& bounds = kServiceAnswer);
// headers: lines separated by CR/LF runs; each non-empty part is sent as it stands.
size_t HttpGetWithHeaders(const std::string& url, const std::string& headers, std::string& out,
                          long timeout_seconds, bool use_public_dns = false,
                          const HttpBounds& bounds = kServiceAnswer);
// libcurl's result code: 0 success, 2 when no handle could be made, else the transfer's code.
int HttpGetWithHeadersResult(const std::string& url, const std::string& headers,
                             const std::string& dns_switch, std::string& out,
                             long timeout_seconds, const HttpBounds& bounds = kServiceAnswer);

}  // namespace kd_common
