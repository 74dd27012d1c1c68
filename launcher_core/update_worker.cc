// The update worker: download every entry into the update folder, then install every entry.
#include <cerrno>
#include <string>

#include <boost/bind/bind.hpp>
#include <boost/thread/thread.hpp>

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
    for (const UpdateItem& item : update_items_) {
      if (destroying_) return;
      // An entry fetched by an earlier run counts as done, so progress reaches the total.
      const int code = IsEntrysFile(update_dir_ + item.name(), item) ? 0 : FetchItem(item);
      if (code != 0) {
        KD_LOG(kd_common::LOG_LEVEL_INFO, "download file failed: %d, %s", code,
               kd_common::clip_for_log(item.url()).c_str());
        OnProgress(PROGRESS_FAILED, 0, 0, 0);
        return;
      }
      done_bytes_ += item.size;
    }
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

int LauncherCoreWrapper::FetchItem(const UpdateItem& item) {
  const std::wstring target = update_dir_ + item.name();
  const bool resuming = PrepareDownloadTarget(target, item.size);
  // The list's folders below update/ are made as real folders: a link planted in their place
  // would take the download elsewhere.
  launcher_core::CreateFoldersBelow(install_dir_,
                                    L"update/" + launcher_core::FolderOf(item.name()));
  KD_LOG(kd_common::LOG_LEVEL_INFO, "download file: %s", launcher_core::Utf8(target).c_str());
  // The listed size bounds the transfer: a body that runs past it is no file of this list.
  int code = downloader_.DownloadFile(item.url(), target, this, &OnDownloadProgress, item.size);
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
    code = downloader_.DownloadFile(item.url(), target, this, &OnDownloadProgress, item.size);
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
