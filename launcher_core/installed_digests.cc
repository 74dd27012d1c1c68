#include "launcher_core/installed_digests.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "kd_common/md5.h"
#include "kd_common/other/other.h"
#include "kd_common/text.h"
#include "launcher_core/digest_cache.h"

namespace launcher_core {
namespace {

constexpr unsigned kMaxThreads = 4;
// Below this many entries a single thread is as fast as starting more.
constexpr size_t kEntriesPerThread = 64;

// What a file's identity was when it was digested, for the next cache.
struct FreshIdentity {
  kd_common::os::FileIdentity identity;
  bool cacheable = false;  // known, and the file was read (or confirmed) whole
};

// What the digesting threads share. Each entry's slots are written by the one thread that took
// the entry; the rest is read-only or atomic while they run.
struct DigestWork {
  DigestWork(const std::vector<UpdateItem>& items,
             const std::function<std::wstring(const UpdateItem&)>& path_of,
             const DigestCacheSetup& cache, const DigestCacheContent& previous,
             std::vector<InstalledDigest>& out, std::vector<FreshIdentity>& fresh)
      : items(items), path_of(path_of), cache(cache), previous(previous), index(previous),
        hit(new std::atomic<bool>[previous.entries.size()]()), out(out), fresh(fresh) {}

  const std::vector<UpdateItem>& items;
  const std::function<std::wstring(const UpdateItem&)>& path_of;
  const DigestCacheSetup& cache;
  const DigestCacheContent& previous;
  const DigestCacheIndex index;
  std::unique_ptr<std::atomic<bool>[]> hit;  // per entry of previous: taken by this check
  std::vector<InstalledDigest>& out;
  std::vector<FreshIdentity>& fresh;
  std::atomic<size_t> next{0};
  std::atomic<size_t> digested{0};
  std::atomic<size_t> from_cache{0};
  std::atomic<size_t> distinct_hits{0};  // entries of previous taken at least once
};

void DigestOne(DigestWork& work, size_t i) {
  const std::wstring path = work.path_of(work.items[i]);
  FreshIdentity& fresh = work.fresh[i];
  InstalledDigest& out = work.out[i];
  // The identity is taken before the file is read: a write while it is read gives the file a
  // later change time, so the entry cannot match it again.
  bool known = false;
  const CachedDigest* cached = nullptr;
  if (!work.cache.file.empty()) {
    const std::string native = kd_common::wide_to_ansi(path);
    known = work.cache.identity_of(native, &fresh.identity);
    if (known) cached = work.index.Find(native, fresh.identity);
  }
  if (cached != nullptr) {
    std::copy(cached->digest, cached->digest + sizeof(out.bytes), out.bytes);
    out.found = true;
    ++work.from_cache;
    if (!work.hit[cached - work.previous.entries.data()].exchange(true)) ++work.distinct_hits;
  } else {
    out.found = kd_common::file_md5_digest(path, out.bytes);
    ++work.digested;
  }
  fresh.cacheable = known && out.found;
}

void DigestRange(DigestWork& work) {
  for (size_t i = work.next++; i < work.items.size(); i = work.next++) DigestOne(work, i);
}

// Which entries repeat the path of an earlier one, told by (path hash, index) pairs: a sorted
// array rather than a set of 50,000 nodes. A rare false match only leaves a file out of the
// next cache, to be read next time.
std::vector<bool> RepeatedPaths(std::vector<std::pair<size_t, size_t>> hash_and_index,
                                size_t count) {
  std::sort(hash_and_index.begin(), hash_and_index.end());
  std::vector<bool> repeated(count, false);
  for (size_t k = 1; k < hash_and_index.size(); ++k)
    if (hash_and_index[k].first == hash_and_index[k - 1].first)
      repeated[hash_and_index[k].second] = true;  // the pair sorts by index within a hash
  return repeated;
}

// The next cache: this check's files once each, in list order.
std::string NextCache(const std::vector<UpdateItem>& items,
                      const std::function<std::wstring(const UpdateItem&)>& path_of,
                      const DigestCacheSetup& cache, int64_t stamp_ns,
                      const std::vector<InstalledDigest>& digests,
                      const std::vector<FreshIdentity>& fresh) {
  std::vector<std::pair<size_t, size_t>> hash_and_index;
  for (size_t i = 0; i < items.size(); ++i)
    if (fresh[i].cacheable)
      hash_and_index.emplace_back(
          std::hash<std::string>()(kd_common::wide_to_ansi(path_of(items[i]))), i);
  const std::vector<bool> repeated = RepeatedPaths(std::move(hash_and_index), items.size());
  DigestCacheEncoder encoder(cache.folder, stamp_ns, items.size());
  for (size_t i = 0; i < items.size(); ++i)
    if (fresh[i].cacheable && !repeated[i])
      encoder.Add(kd_common::wide_to_ansi(path_of(items[i])), fresh[i].identity, digests[i].bytes);
  return encoder.Finish();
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
  std::vector<InstalledDigest> out(items.size());
  std::vector<FreshIdentity> fresh(items.size());
  size_t digested = 0;
  size_t from_cache = 0;
  bool unchanged = false;
  {
    // The old cache and its index live only while the files are digested.
    DigestCacheContent previous;
    const bool had_cache =
        !cache.file.empty() && ReadDigestCache(cache.file, cache.folder, &previous);
    if (!had_cache) previous.entries.clear();
    DigestWork work(items, path_of, cache, previous, out, fresh);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t wanted =
        std::min<size_t>({cores, kMaxThreads, items.size() / kEntriesPerThread});
    std::vector<std::thread> helpers;
    try {
      for (size_t i = 1; i < wanted; ++i) helpers.emplace_back(DigestRange, std::ref(work));
    } catch (...) {
      // No thread to spare: the calling thread does the rest alone.
    }
    DigestRange(work);
    for (std::thread& helper : helpers) helper.join();
    digested = work.digested;
    from_cache = work.from_cache;
    // Every file taken from the cache, every entry of it taken: the cache on disk says exactly
    // what a new one would.
    unchanged = had_cache && digested == 0 && work.distinct_hits == previous.entries.size();
  }
  if (!cache.file.empty()) {
    if (!unchanged)
      WriteDigestCache(cache.file, NextCache(items, path_of, cache, stamp_ns, out, fresh));
    KD_LOG(kd_common::LOG_LEVEL_INFO, "installed files: %zu digested, %zu from the digest cache",
           digested, from_cache);
  }
  if (counts != nullptr) {
    counts->digested = digested;
    counts->from_cache = from_cache;
  }
  return out;
}

}  // namespace launcher_core
