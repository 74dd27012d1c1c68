#include "kd_common/curl/curl_trust.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "kd_common/curl/service_environment.h"

namespace kd_common {

namespace {

constexpr const char* kFallbackSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The CA file libcurl was built to use (CURLINFO_CAINFO), else Debian's bundle.
std::string system_bundle_path() {
  std::string path = kFallbackSystemBundle;
  if (CURL* curl = curl_easy_init()) {
    char* built_in = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &built_in) == CURLE_OK && built_in &&
        *built_in) {
      path = built_in;
    }
    curl_easy_cleanup(curl);
  }
  return path;
}

// The combined bundle is built once per extra file and kept for the process.
struct BundleCache {
  std::mutex lock;
  std::string extra_file;
  std::shared_ptr<const std::string> bundle;
};

std::shared_ptr<const std::string> cached_bundle(const std::string& extra_file) {
  static BundleCache cache;
  std::lock_guard<std::mutex> guard(cache.lock);
  if (!cache.bundle || cache.extra_file != extra_file) {
    cache.bundle = std::make_shared<const std::string>(combined_ca_bundle(extra_file));
    cache.extra_file = extra_file;
  }
  return cache.bundle;
}

}  // namespace

std::string combined_ca_bundle(const std::string& extra_file) {
  const std::string extra = read_text_file(extra_file);
  if (extra.empty()) return std::string();
  std::string bundle = read_text_file(system_bundle_path());
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  return bundle + extra;
}

CURLcode curl_apply_trust(CURL* curl) {
  const std::string& extra_file = ServiceEnvironment::Instance().ca_bundle();
  if (extra_file.empty()) return CURLE_OK;
  std::shared_ptr<const std::string> bundle = cached_bundle(extra_file);
  if (bundle->empty()) return CURLE_OK;
  curl_blob blob;
  blob.data = const_cast<char*>(bundle->data());
  blob.len = bundle->size();
  blob.flags = CURL_BLOB_COPY;
  return curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
}

}  // namespace kd_common
