#include "kd_common/curl/curl_trust.h"

#include <cstdint>
#include <memory>
#include <mutex>

#include "kd_common/curl/service_environment.h"
#include "kd_common/os/file_io.h"
#include "kd_common/other/other.h"

namespace kd_common {

namespace {

constexpr const char* kFallbackSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
// A bundle of a few extra roots is a few kilobytes; the whole system bundle is about 200 KiB.
constexpr uint64_t kExtraBundleLimit = uint64_t{4} << 20;
constexpr uint64_t kSystemBundleLimit = uint64_t{16} << 20;

// The whole file when it is a regular file of at most max_bytes, else "". A FIFO or a device
// is refused without waiting on it.
std::string read_bounded(const std::string& path, uint64_t max_bytes) {
  std::string text;
  if (os::read_file(path, max_bytes + 1, &text) != os::ReadStatus::kOk ||
      text.size() > max_bytes) {
    return std::string();
  }
  return text;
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
  std::mutex lock;  // guards both fields
  std::string extra_file;
  std::shared_ptr<const std::string> bundle;
};

std::shared_ptr<const std::string> cached_bundle(const std::string& extra_file) {
  // Never destroyed: a transfer on another thread may still ask while the process ends.
  static BundleCache* const cache = new BundleCache;
  std::lock_guard<std::mutex> guard(cache->lock);
  if (!cache->bundle || cache->extra_file != extra_file) {
    cache->bundle = std::make_shared<const std::string>(combined_ca_bundle(extra_file));
    cache->extra_file = extra_file;
    if (cache->bundle->empty()) {
      KD_LOG(LOG_LEVEL_ERROR,
             "CaBundle %s is not a readable regular file of at most %llu bytes; only the "
             "system roots are trusted",
             extra_file.c_str(), static_cast<unsigned long long>(kExtraBundleLimit));
    }
  }
  return cache->bundle;
}

}  // namespace

std::string combined_ca_bundle(const std::string& extra_file) {
  const std::string extra = read_bounded(extra_file, kExtraBundleLimit);
  if (extra.empty()) return std::string();
  std::string bundle = read_bounded(system_bundle_path(), kSystemBundleLimit);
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
