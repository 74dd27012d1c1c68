#include "launcher_core/installed_digests.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_set>

#include "kd_common/md5.h"
#include "kd_common/other/other.h"
#include "kd_common/text.h"
#include "launcher_core/digest_cache.h"

namespace launcher_core {
namespace {

constexpr unsigned kMaxThreads = 4;
// Below this many entries a single thread is as fast as starting more.
constexpr size_t kEntriesPerThread = 64;

// What the digesting threads share. Each entry's slots are written by the one thread that took
// the entry; the rest is read-only or atomic while they run.
struct DigestWork {
  const std::vector<UpdateItem>& items;
  const std::function<std::wstring(const UpdateItem&)>& path_of;
  const DigestCacheSetup& cache;
  const DigestCacheIndex& index;
  std::vector<InstalledDigest>& out;
  std::vector<CachedDigest>& fresh;  // an entry for the next cache where path is not ""
  std::atomic<size_t> next{0};
  std::atomic<size_t> digested{0};
  std::atomic<size_t> from_cache{0};
};

void DigestOne(DigestWork& work, size_t i) {
  const std::wstring path = work.path_of(work.items[i]);
  CachedDigest& fresh = work.fresh[i];
  InstalledDigest& out = work.out[i];
  std::string native = kd_common::wide_to_ansi(path);
  // The identity is taken before the file is read: a write while it is read gives the file a
  // later change time, so the entry cannot match it again.
  const bool known = !work.cache.file.empty() && work.cache.identity_of(native, &fresh.identity);
  const unsigned char* cached = known ? work.index.Find(native, fresh.identity) : nullptr;
  if (cached != nullptr) {
    std::copy(cached, cached + sizeof(out.bytes), out.bytes);
    out.found = true;
    ++work.from_cache;
  } else {
    out.found = kd_common::file_md5_digest(path, out.bytes);
    ++work.digested;
  }
  if (known && out.found) {
    fresh.path = std::move(native);
    std::copy(out.bytes, out.bytes + sizeof(out.bytes), fresh.digest);
  }
}

void DigestRange(DigestWork& work) {
  for (size_t i = work.next++; i < work.items.size(); i = work.next++) DigestOne(work, i);
}

// The next cache: this check's files once each, in list order.
DigestCacheContent NextCache(const std::string& folder, int64_t stamp_ns,
                             std::vector<CachedDigest>& fresh) {
  DigestCacheContent next;
  next.folder = folder;
  next.stamp_ns = stamp_ns;
  std::unordered_set<std::string> seen;
  for (CachedDigest& entry : fresh)
    if (!entry.path.empty() && seen.insert(entry.path).second)
      next.entries.push_back(std::move(entry));
  return next;
}

FileClock& CacheClock() {
  static FileClock clock;
  return clock;
}

}  // namespace

std::wstring InstalledDigest::Hex() const {
  if (!found) return std::wstring();
  char hex[32];
  kd_common::hex_encode(hex, sizeof(hex), bytes, sizeof(bytes));
  return std::wstring(hex, hex + sizeof(hex));
}

DigestCacheSetup DigestCacheOf(const std::wstring& install_dir) {
  DigestCacheSetup setup;
  if (install_dir.empty()) return setup;  // no installation yet: no cache, never one at "/"
  setup.file = kd_common::wide_to_ansi(install_dir + L"/config/digests.cache");
  setup.folder = kd_common::wide_to_ansi(install_dir);
  if (CacheClock()) setup.now = CacheClock();
  return setup;
}

void SetDigestCacheClock(FileClock clock) { CacheClock() = std::move(clock); }

std::vector<InstalledDigest> DigestInstalledFiles(
    const std::vector<UpdateItem>& items,
    const std::function<std::wstring(const UpdateItem&)>& path_of, const DigestCacheSetup& cache,
    DigestCounts* counts) {
  // The stamp comes before every identity of this check, not at the write: a file changed twice
  // within one tick of its file system's clock while a long check ran is then still racy.
  const int64_t stamp_ns = cache.file.empty() ? 0 : cache.now();
  DigestCacheContent previous;
  const bool had_cache =
      !cache.file.empty() && ReadDigestCache(cache.file, cache.folder, &previous);
  if (!had_cache) previous.entries.clear();
  const DigestCacheIndex index(previous);
  std::vector<InstalledDigest> out(items.size());
  std::vector<CachedDigest> fresh(items.size());
  DigestWork work{items, path_of, cache, index, out, fresh};
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t wanted = std::min<size_t>({cores, kMaxThreads, items.size() / kEntriesPerThread});
  std::vector<std::thread> helpers;
  try {
    for (size_t i = 1; i < wanted; ++i) helpers.emplace_back(DigestRange, std::ref(work));
  } catch (...) {
    // No thread to spare: the calling thread does the rest alone.
  }
  DigestRange(work);
  for (std::thread& helper : helpers) helper.join();

  if (!cache.file.empty()) {
    DigestCacheContent next = NextCache(cache.folder, stamp_ns, fresh);
    // Every file taken from the cache and none dropped: the cache on disk says exactly this.
    const bool unchanged =
        had_cache && work.digested == 0 && next.entries.size() == previous.entries.size();
    if (!unchanged) WriteDigestCache(cache.file, next);
    KD_LOG(kd_common::LOG_LEVEL_INFO, "installed files: %zu digested, %zu from the digest cache",
           work.digested.load(), work.from_cache.load());
  }
  if (counts != nullptr) {
    counts->digested = work.digested;
    counts->from_cache = work.from_cache;
  }
  return out;
}

}  // namespace launcher_core
