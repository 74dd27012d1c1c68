#include "kd_common/curl/http_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "kd_common/curl/curl_scheme.h"
#include "kd_common/curl/curl_trust.h"

namespace kd_common {

namespace {

struct EasyCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;
using SlistPtr = std::unique_ptr<curl_slist, SlistCleanup>;

size_t append_to_body(char* data, size_t size, size_t count, void* user) {
  const size_t bytes = size * count;
  static_cast<std::string*>(user)->append(data, bytes);
  return bytes;
}

// The body on its way in: every block is counted against the bound before the sink sees it, so
// an answer that runs on past it is never held in memory.
struct BoundedBody {
  HttpBodySink sink;  // the caller's, or append_to_body
  std::string* body;  // the sink's user pointer
  size_t limit;
  size_t received = 0;
  bool exceeded = false;
};

size_t receive_block(char* data, size_t size, size_t count, void* user) {
  BoundedBody* bounded = static_cast<BoundedBody*>(user);
  const size_t bytes = size * count;
  if (bytes > bounded->limit - bounded->received) {
    bounded->exceeded = true;
    return 0;  // libcurl ends the transfer at once
  }
  bounded->received += bytes;
  return bounded->sink(data, size, count, bounded->body);
}

// Every non-empty run between CR/LF characters becomes one header line, exactly as written.
SlistPtr split_header_block(const std::string& block) {
  SlistPtr list;
  size_t start = 0;
  while (start < block.size()) {
    size_t end = block.find_first_of("\r\n", start);
    if (end == std::string::npos) end = block.size();
    if (end > start) {
      const std::string line = block.substr(start, end - start);
      curl_slist* grown = curl_slist_append(list.get(), line.c_str());
      if (!grown) break;
      list.release();
      list.reset(grown);
    }
    start = end + 1;
  }
  return list;
}

struct GetRequest {
  const std::string& url;
  const std::string* headers;  // null: the function takes no header block
  HttpBodySink sink;
  long timeout_seconds;
  bool use_public_dns;
  const HttpBounds& bounds;
};

// One GET on a fresh handle. On success the body replaces out; otherwise out stays as it was.
CURLcode perform_get(const GetRequest& request, std::string& out) {
  EasyPtr curl(curl_easy_init());
  if (!curl) return CURLE_FAILED_INIT;
  const CURLcode schemes = curl_limit_schemes(curl.get(), request.bounds.origin);
  if (schemes != CURLE_OK) return schemes;
  SlistPtr header_list;
  if (request.headers && !request.headers->empty()) {
    header_list = split_header_block(*request.headers);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, header_list.get());
  }
  std::string body;
  BoundedBody bounded{request.sink ? request.sink : append_to_body, &body,
                      request.bounds.max_body_bytes};
  curl_easy_setopt(curl.get(), CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, receive_block);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &bounded);
  // An announced length past the bound fails before the first byte of the body.
  curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(std::min<uint64_t>(request.bounds.max_body_bytes,
                                                              INT64_MAX)));
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, request.timeout_seconds);
  if (request.bounds.only_success) curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  curl_apply_trust(curl.get());
  if (request.use_public_dns) {
    // Ignored by a libcurl built without an asynchronous resolver that supports it.
    curl_easy_setopt(curl.get(), CURLOPT_DNS_SERVERS, kPublicDnsServers);
  }
  CURLcode code = curl_easy_perform(curl.get());
  if (bounded.exceeded) code = CURLE_FILESIZE_EXCEEDED;
  if (code == CURLE_OK) out = std::move(body);
  return code;
}

}  // namespace

size_t HttpGet(const std::string& url, std::string& out, long timeout_seconds, HttpBodySink sink,
               bool use_public_dns, const HttpBounds& bounds) {
  const GetRequest request{url, nullptr, sink, timeout_seconds, use_public_dns, bounds};
  return perform_get(request, out) == CURLE_OK ? out.size() : 0;
}

size_t HttpGetWithHeaders(const std::string& url, const std::string& headers, std::string& out,
                          long timeout_seconds, bool use_public_dns, const HttpBounds& bounds) {
  const GetRequest request{url, &headers, nullptr, timeout_seconds, use_public_dns, bounds};
  return perform_get(request, out) == CURLE_OK ? out.size() : 0;
}

int HttpGetWithHeadersResult(const std::string& url, const std::string& headers,
                             const std::string& dns_switch, std::string& out,
                             long timeout_seconds, const HttpBounds& bounds) {
  const GetRequest request{url, &headers, nullptr, timeout_seconds, !dns_switch.empty(), bounds};
  return perform_get(request, out);
}

}  // namespace kd_common
