#include "kd_common/curl/curl_share.h"

#include <mutex>

namespace kd_common {

namespace {

// One lock per kind of shared data, so a DNS look-up never waits for the TLS session cache.
std::mutex g_share_locks[CURL_LOCK_DATA_LAST];

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void*) {
  g_share_locks[data].lock();
}

void unlock_share(CURL*, curl_lock_data data, void*) { g_share_locks[data].unlock(); }

CURLSH* create_share() {
  CURLSH* share = curl_share_init();
  if (!share) return nullptr;
  bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share) == CURLSHE_OK;
  const curl_lock_data kinds[] = {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION};
  for (curl_lock_data kind : kinds) {
    // A libcurl without one of these simply does not share it.
    if (ok) curl_share_setopt(share, CURLSHOPT_SHARE, kind);
  }
  if (!ok) {
    curl_share_cleanup(share);
    return nullptr;
  }
  return share;
}

}  // namespace

CURLSH* curl_shared_handle() {
  // Never cleaned up: handles of other threads may still use it while the process ends.
  static CURLSH* const share = create_share();
  return share;
}

bool curl_use_share(CURL* curl) {
  CURLSH* share = curl_shared_handle();
  return share && curl_easy_setopt(curl, CURLOPT_SHARE, share) == CURLE_OK;
}

}  // namespace kd_common
