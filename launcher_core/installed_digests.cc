#include "launcher_core/installed_digests.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "kd_common/md5.h"
#include "kd_common/text.h"

namespace launcher_core {
namespace {

constexpr unsigned kMaxThreads = 4;
// Below this many entries a single thread is as fast as starting more.
constexpr size_t kEntriesPerThread = 64;

void DigestRange(const std::vector<UpdateItem>& items,
                 const std::function<std::wstring(const UpdateItem&)>& path_of,
                 std::atomic<size_t>& next, std::vector<InstalledDigest>& out) {
  for (size_t i = next++; i < items.size(); i = next++)
    out[i].found = kd_common::file_md5_digest(path_of(items[i]), out[i].bytes);
}

}  // namespace

std::wstring InstalledDigest::Hex() const {
  if (!found) return std::wstring();
  char hex[32];
  kd_common::hex_encode(hex, sizeof(hex), bytes, sizeof(bytes));
  return std::wstring(hex, hex + sizeof(hex));
}

std::vector<InstalledDigest> DigestInstalledFiles(
    const std::vector<UpdateItem>& items,
    const std::function<std::wstring(const UpdateItem&)>& path_of) {
  std::vector<InstalledDigest> out(items.size());
  std::atomic<size_t> next{0};
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t wanted = std::min<size_t>({cores, kMaxThreads, items.size() / kEntriesPerThread});
  std::vector<std::thread> helpers;
  try {
    for (size_t i = 1; i < wanted; ++i)
      helpers.emplace_back(DigestRange, std::cref(items), std::cref(path_of), std::ref(next),
                           std::ref(out));
  } catch (...) {
    // No thread to spare: the calling thread does the rest alone.
  }
  DigestRange(items, path_of, next, out);
  for (std::thread& helper : helpers) helper.join();
  return out;
}

}  // namespace launcher_core
