#include "launcher_core/installed_digests.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "kd_common/md5.h"

namespace launcher_core {
namespace {

constexpr unsigned kMaxThreads = 4;
// Below this many entries a single thread is as fast as starting more.
constexpr size_t kEntriesPerThread = 64;

void DigestRange(const std::vector<UpdateItem>& items, std::atomic<size_t>& next,
                 std::vector<std::wstring>& out) {
  for (size_t i = next++; i < items.size(); i = next++)
    out[i] = kd_common::file_md5_stream(items[i].local_path);
}

}  // namespace

std::vector<std::wstring> DigestInstalledFiles(const std::vector<UpdateItem>& items) {
  std::vector<std::wstring> out(items.size());
  std::atomic<size_t> next{0};
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t wanted = std::min<size_t>({cores, kMaxThreads, items.size() / kEntriesPerThread});
  std::vector<std::thread> helpers;
  try {
    for (size_t i = 1; i < wanted; ++i)
      helpers.emplace_back(DigestRange, std::cref(items), std::ref(next), std::ref(out));
  } catch (...) {
    // No thread to spare: the calling thread does the rest alone.
  }
  DigestRange(items, next, out);
  for (std::thread& helper : helpers) helper.join();
  return out;
}

}  // namespace launcher_core
