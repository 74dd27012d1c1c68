// The update worker: download every entry into the update folder, then install every entry.
#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <boost/bind/bind.hpp>
#include <boost/thread/thread.hpp>

#include "kd_common/curl/service_environment.h"
#include "kd_common/md5.h"
#include "kd_common/os/disk_space.h"
#include "kd_common/os/file_mode.h"
#include "kd_common/other/other.h"
#include "kd_common/profile.h"
#include "kd_common/release/sha256.h"
#include "kd_common/text.h"
#include "launcher_core/launcher_core.h"
#include "launcher_core/paths.h"
#include "launcher_core/zip_extractor.h"

namespace {

using launcher_core::Native;

constexpr int32_t kExternalComponent = 1;
constexpr const wchar_t* kPackageMark = L".zip";
constexpr const wchar_t* kPartialSuffix = L".part";

bool HasDigest(const std::wstring& path, const std::wstring& md5) {
  if (!launcher_core::PathExists(path)) return false;
  return launcher_core::EqualsNoCase(kd_common::file_md5_stream(path), md5);
}

// The file is the entry's: its MD5, and its SHA-256 where the list gives one.
bool IsEntrysFile(const std::wstring& path, const UpdateItem& item) {
  if (!HasDigest(path, item.md5())) return false;
  const std::string sha256 = item.sha256();
  return sha256.empty() ||
         kd_common::to_lower(kd_common::file_sha256_hex(path)) == kd_common::to_lower(sha256);
}

// Readies the target of a download whose file is not in place: a complete file of the wrong
// digest goes, the partial file of an earlier attempt stays for the downloader to resume, unless
// it is too long to be the beginning of a file of the listed size. True when a partial file
// remains. The target's folder is the caller's to make.
bool PrepareDownloadTarget(const std::wstring& target, int64_t size) {
  const std::wstring partial = target + kPartialSuffix;
  launcher_core::RemoveFile(target);
  int64_t partial_size = launcher_core::FileSize(partial);
  if (partial_size >= size) {
    launcher_core::RemoveFile(partial);
    partial_size = 0;
  }
  return partial_size > 0;
}

// Says which digest a downloaded file failed: its MD5, else its SHA-256.
void LogDigestMismatch(const std::wstring& target, const UpdateItem& item) {
  const std::wstring md5 = kd_common::file_md5_stream(target);
  if (!launcher_core::EqualsNoCase(md5, item.md5())) {
    KD_LOG(kd_common::LOG_LEVEL_INFO, "download file md5 mismatch: %s, %s",
           launcher_core::Utf8(item.md5()).c_str(), kd_common::clip_for_log(item.url()).c_str());
    KD_LOG(kd_common::LOG_LEVEL_ERROR,
           "md5 mismatch[%s]: expected md5[%s] size[%lld], received md5[%s] size[%lld]",
           launcher_core::Utf8(target).c_str(), launcher_core::Utf8(item.md5()).c_str(),
           static_cast<long long>(item.size), launcher_core::Utf8(md5).c_str(),
           static_cast<long long>(launcher_core::FileSize(target)));
    return;
  }
  KD_LOG(kd_common::LOG_LEVEL_ERROR, "sha256 mismatch[%s]: expected[%s], received[%s]",
         launcher_core::Utf8(target).c_str(), kd_common::clip_for_log(item.sha256()).c_str(),
         kd_common::file_sha256_hex(target).c_str());
}

}  // namespace

bool LauncherCoreWrapper::StartUpdate() {
  Reset();
  const int32_t r = InitUpdateList(update_list_url_);
  if (r == UPDATE_NONE) {
    // Every file is in place already (an earlier run installed them): the update is complete,
    // and the host goes on as after one.
    KD_LOG(kd_common::LOG_LEVEL_INFO, "update list names nothing to fetch: update complete");
    RecordInstallation();
    OnProgress(PROGRESS_DONE, 0, 0, 0);
    return false;
  }
  if (r != UPDATE_FILES) {
    // The host shows the failure, and its retry fetches the list again.
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "update list failed (result %d): %s", r,
           kd_common::clip_for_log(update_list_url_).c_str());
    OnProgress(PROGRESS_FAILED, 0, 0, 0);
    return false;
  }
  OnProgress(PROGRESS_RUNNING, 0, 0, 0);
  try {
    worker_.reset(new boost::thread(boost::bind(&LauncherCoreWrapper::UpdateThread, this)));
  } catch (...) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "update worker could not be started");
    OnProgress(PROGRESS_FAILED, 0, 0, 0);
    return false;
  }
  return true;
}

void LauncherCoreWrapper::UpdateThread() {
  try {
    if (!DownloadsFitOnDisk()) {
      OnProgress(PROGRESS_FAILED, 0, 0, 0);
      return;
    }
    const int connections = connections_ > 0
                                ? connections_
                                : kd_common::ServiceEnvironment::Instance().update_connections();
    if (!FetchAll(connections)) return;
    if (last_progress_code_ == PROGRESS_FAILED) return;

    for (const UpdateItem& item : update_items_) {
      const int error = InstallItem(item);
      if (error == 0) continue;
      if (error == kUnpackFailed)
        KD_LOG(kd_common::LOG_LEVEL_INFO, "unpack package failed: %s",
               launcher_core::Utf8(item.name()).c_str());
      else
        KD_LOG(kd_common::LOG_LEVEL_INFO, "CopyFile file failed: %d", error);
      OnProgress(PROGRESS_FAILED, 0, 0, 0);
      return;
    }
    // The keys are written before completion is reported: the host may end the process as
    // soon as it hears of it.
    RecordInstallation();
    OnProgress(PROGRESS_DONE, 0, 0, 0);
  } catch (...) {
    // An interruption request or any other exception ends the worker quietly.
  }
}

// The state the transfer slots of one download phase share. Slot 0 runs on the worker's own
// thread with the engine's downloader; the others each have a thread and a downloader of their
// own, so each keeps its own connection alive.
struct LauncherCoreWrapper::FetchRun {
  struct Slot {
    LauncherCoreWrapper* engine = nullptr;
    FetchRun* run = nullptr;
    size_t index = 0;
    kd_common::CurlDownloader* downloader = nullptr;
    // The file in flight, guarded by fetch_mutex_: busy while one is, with its last report.
    bool busy = false;
    int64_t total = 0;
    int64_t now = 0;
    int64_t speed = 0;
  };
  std::vector<Slot> slots;
  std::vector<std::unique_ptr<kd_common::CurlDownloader>> downloaders;  // slots 1 and up
  const std::vector<size_t>* entries = nullptr;  // indexes into update_items_, in order
  std::atomic<size_t> next_entry{0};
  // Guarded by fetch_mutex_: a failure was reported; a slot ended by an exception.
  bool failed = false;
  bool broken = false;
};

bool LauncherCoreWrapper::FetchAll(int connections) {
  // Entries that name the same file of the update folder (a list may name one twice) are never
  // in flight at once: they would write one partial file together. Each first one is fetched
  // with the others, each repeat afterwards, when it finds its file in place.
  std::vector<size_t> firsts, repeats;
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < update_items_.size(); ++i) {
    const std::string target = kd_common::to_lower(launcher_core::Utf8(update_items_[i].name()));
    // One at a time, every entry keeps the list's own order.
    const bool first = connections <= 1 || seen.insert(target).second;
    (first ? firsts : repeats).push_back(i);
  }
  if (!FetchPass(firsts, connections)) return false;
  return repeats.empty() || FetchPass(repeats, 1);
}

bool LauncherCoreWrapper::FetchPass(const std::vector<size_t>& entries, int connections) {
  FetchRun run;
  run.entries = &entries;
  const size_t wanted = static_cast<size_t>(connections > 1 ? connections : 1);
  const size_t count = std::min(wanted, std::max<size_t>(entries.size(), 1));
  run.slots.resize(count);
  for (size_t i = 0; i < count; ++i) {
    FetchRun::Slot& slot = run.slots[i];
    slot.engine = this;
    slot.run = &run;
    slot.index = i;
    if (i == 0) {
      slot.downloader = &downloader_;
      continue;
    }
    run.downloaders.emplace_back(new kd_common::CurlDownloader());
    slot.downloader = run.downloaders.back().get();
    slot.downloader->set_limits(downloader_.limits());
    slot.downloader->set_halt(&fetch_halt_);
  }
  std::vector<std::thread> threads;
  for (size_t i = 1; i < count; ++i) {
    try {
      threads.emplace_back(&LauncherCoreWrapper::FetchEntries, this, &run, i);
    } catch (...) {
      // Fewer threads only means fewer files at once.
      KD_LOG(kd_common::LOG_LEVEL_WARN, "transfer thread %zu could not be started", i);
      break;
    }
  }
  FetchEntries(&run, 0);
  for (std::thread& thread : threads) thread.join();
  std::lock_guard<std::mutex> lock(fetch_mutex_);
  return !run.failed && !run.broken && !destroying_;
}

void LauncherCoreWrapper::FetchEntries(FetchRun* run, size_t index) {
  FetchRun::Slot& slot = run->slots[index];
  try {
    while (!fetch_halt_ && !destroying_) {
      const size_t at = run->next_entry.fetch_add(1);
      if (at >= run->entries->size()) return;
      const UpdateItem& item = update_items_[(*run->entries)[at]];
      // An entry fetched by an earlier run counts as done, so progress reaches the total.
      const bool present = IsEntrysFile(update_dir_ + item.name(), item);
      const int code =
          present ? 0 : FetchItem(item, slot.downloader, &slot, &OnSlotProgress);
      std::lock_guard<std::mutex> lock(fetch_mutex_);
      slot.busy = false;
      slot.total = slot.now = slot.speed = 0;
      if (code == 0) {
        done_bytes_ += item.size;
        continue;
      }
      // The first failure is the run's; the transfers it halts fail after it, unreported.
      fetch_halt_ = true;
      if (run->failed) return;
      run->failed = true;
      KD_LOG(kd_common::LOG_LEVEL_INFO, "download file failed: %d, %s", code,
             kd_common::clip_for_log(item.url()).c_str());
      OnProgress(PROGRESS_FAILED, 0, 0, 0);
      return;
    }
  } catch (...) {
    // As on the worker's own thread, an exception ends the slot quietly; nothing is installed.
    fetch_halt_ = true;
    std::lock_guard<std::mutex> lock(fetch_mutex_);
    run->broken = true;
  }
}

// Every slot's report updates its share; the lowest slot in flight reports the sum, so the
// window hears from one transfer's pace however many run.
void LauncherCoreWrapper::OnSlotProgress(void* user, int64_t total, int64_t now, int64_t speed) {
  FetchRun::Slot* slot = static_cast<FetchRun::Slot*>(user);
  LauncherCoreWrapper* engine = slot->engine;
  std::lock_guard<std::mutex> lock(engine->fetch_mutex_);
  slot->busy = true;
  slot->total = total;
  slot->now = now;
  slot->speed = speed;
  if (slot->run->failed) return;
  int64_t totals = 0, nows = 0, speeds = 0;
  const FetchRun::Slot* lead = nullptr;
  for (const FetchRun::Slot& other : slot->run->slots) {
    if (!other.busy) continue;
    if (lead == nullptr) lead = &other;
    totals += other.total;
    nows += other.now;
    speeds += other.speed;
  }
  if (lead == slot) engine->OnProgress(PROGRESS_RUNNING, totals, nows, speeds);
}

int64_t LauncherCoreWrapper::BytesStillToFetch() const {
  int64_t bytes = 0;
  for (const UpdateItem& item : update_items_) {
    const std::wstring target = update_dir_ + item.name();
    // A complete file of the listed size is most likely done; the download loop checks its
    // digest, and digesting every file twice would cost more than the estimate is worth.
    if (launcher_core::FileSize(target) == item.size) continue;
    const int64_t partial = launcher_core::FileSize(target + kPartialSuffix);
    bytes += partial > 0 && partial < item.size ? item.size - partial : item.size;
  }
  return bytes;
}

bool LauncherCoreWrapper::DownloadsFitOnDisk() {
  const int64_t needed = BytesStillToFetch();
  uint64_t free_bytes = 0;
  int error = 0;
  if (!kd_common::os::free_disk_space(Native(update_dir_), &free_bytes, &error)) {
    // Not knowing is no reason to refuse: a full disk still fails the transfer itself.
    KD_LOG(kd_common::LOG_LEVEL_WARN, "free space of %s unknown (error %d)",
           launcher_core::Utf8(update_dir_).c_str(), error);
    return true;
  }
  if (needed <= 0 || static_cast<uint64_t>(needed) <= free_bytes) return true;
  KD_LOG(kd_common::LOG_LEVEL_ERROR,
         "not enough disk space for the update: %lld bytes to fetch, %llu bytes free in %s",
         static_cast<long long>(needed), static_cast<unsigned long long>(free_bytes),
         launcher_core::Utf8(update_dir_).c_str());
  return false;
}

int LauncherCoreWrapper::FetchItem(const UpdateItem& item, kd_common::CurlDownloader* downloader,
                                   void* user, kd_common::DownloadProgressFn progress) {
  const std::wstring target = update_dir_ + item.name();
  const bool resuming = PrepareDownloadTarget(target, item.size);
  // The list's folders below update/ are made as real folders: a link planted in their place
  // would take the download elsewhere.
  launcher_core::CreateFoldersBelow(install_dir_,
                                    L"update/" + launcher_core::FolderOf(item.name()));
  KD_LOG(kd_common::LOG_LEVEL_INFO, "download file: %s", launcher_core::Utf8(target).c_str());
  // The listed size bounds the transfer: a body that runs past it is no file of this list.
  int code = downloader->DownloadFile(item.url(), target, user, progress, item.size);
  bool whole = code == 0 && IsEntrysFile(target, item);
  // A resumed download that ends with the wrong digest, on a server that cannot send a range
  // (libcurl's 33) or with more bytes than the list gives (63) did not continue this file: the
  // partial file came from another release or another server, and every later attempt would end
  // the same way.
  const bool resume_failed =
      code == 0 || code == CURLE_RANGE_ERROR || code == CURLE_FILESIZE_EXCEEDED;
  if (resuming && !whole && resume_failed) {
    KD_LOG(kd_common::LOG_LEVEL_INFO, "resumed download unusable, fetching from the start: %s",
           launcher_core::Utf8(target).c_str());
    launcher_core::RemoveFile(target);
    launcher_core::RemoveFile(target + kPartialSuffix);
    code = downloader->DownloadFile(item.url(), target, user, progress, item.size);
    whole = code == 0 && IsEntrysFile(target, item);
  }
  if (code == 0 && !whole) {
    LogDigestMismatch(target, item);
    launcher_core::RemoveFile(target);
    code = kDigestMismatch;
  }
  if (code == 0) KD_LOG(kd_common::LOG_LEVEL_INFO, "download file success");
  return code;
}

void LauncherCoreWrapper::RecordInstallation() {
  if (!third_party_path_.empty())
    kd_common::profile_write_string(config_path_, L"Install", L"flag", L"1");
  if (!list_digest_.empty())
    kd_common::profile_write_string(config_path_, L"Install", L"list",
                                    kd_common::utf8_to_wide(list_digest_));
  WriteGrayState(is_gray_update_ == 1 ? 1 : 0);
}

int LauncherCoreWrapper::InstallItem(const UpdateItem& item) {
  const std::wstring source = update_dir_ + item.name();
  if (!launcher_core::Contains(item.name(), kPackageMark)) {
    const std::wstring& root = item.in_component_folder ? third_party_path_ : install_dir_;
    if (!launcher_core::CreateFoldersBelow(root, launcher_core::FolderOf(item.name())))
      return ENOENT;
    int error = 0;
    if (kd_common::os::install_file_link(Native(source), Native(LocalPathOf(item)), &error))
      return 0;
    return error != 0 ? error : EIO;
  }
  // External packages go to their folder; without one, into the installation.
  const std::wstring destination = item.type == kExternalComponent && !third_party_path_.empty()
                                       ? third_party_path_
                                       : install_dir_;
  if (!ExtractPackage(item.name(), destination)) return kUnpackFailed;
  RecordUnpacked(item);
  return 0;
}

void LauncherCoreWrapper::OnDownloadProgress(void* user, int64_t total, int64_t now,
                                             int64_t speed) {
  if (user != nullptr)
    static_cast<LauncherCoreWrapper*>(user)->OnProgress(PROGRESS_RUNNING, total, now, speed);
}

void LauncherCoreWrapper::WriteGrayState(int32_t value) {
  const std::wstring text = std::to_wstring(value);
  kd_common::profile_write_string(config_path_, L"AutoUpdate", L"GrayState", text);
  kd_common::profile_write_string(config_path_, L"AutoUpdate", L"GrayUpdate", text);
}

bool LauncherCoreWrapper::ExtractPackage(const std::wstring& name,
                                         const std::wstring& destination) {
  ZipExtractor extractor;
  return extractor.UnzipAll(update_dir_ + name, destination);
}
