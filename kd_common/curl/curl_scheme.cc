/*
 * Narrows an easy handle to http and https, with file added for the first address of a configured
 * request but never for a redirect. The first option libcurl refuses ends the sequence, and its
 * code is returned.
 */
#include "kd_common/curl/curl_scheme.h"

namespace kd_common {

CURLcode curl_limit_schemes(CURL* curl, UrlOrigin origin) {
  const bool with_file = origin == UrlOrigin::kConfiguration;
#if LIBCURL_VERSION_NUM >= 0x075500  // 7.85.0 names the schemes as text
  CURLcode code =
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, with_file ? "http,https,file" : "http,https");
  if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  const long web = CURLPROTO_HTTP | CURLPROTO_HTTPS;
  CURLcode code = curl_easy_setopt(curl, CURLOPT_PROTOCOLS, with_file ? web | CURLPROTO_FILE : web);
  if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, web);
#endif
  return code;
}

}  // namespace kd_common
