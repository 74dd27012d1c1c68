// The update engine as one object: start document, version check, update list, the download and
// install worker, package extraction and the hand-over to the updater copy. A host derives from
// it and hears back only through the seven virtual slots.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "kd_common/curl/curl_downloader_new.h"
#include "launcher_core/update_item.h"

namespace boost {
class thread;
}
namespace kd_common {
struct HttpBounds;
}
namespace launcher_core {
class BackgroundGet;
class ListReader;
struct InstalledDigest;
}

class LauncherCoreWrapper {
 public:
  // Results of the update check and of the update list.
  enum UpdateResult : int32_t {
    UPDATE_NONE = 0,
    UPDATE_NOTES = 1,
    UPDATE_FILES = 3,
    UPDATE_ERR_CHECK = 5,
    UPDATE_ERR_LIST = 6,
    UPDATE_ERR_CHECK_PARSE = 7,
    UPDATE_ERR_LIST_PARSE = 8,
    UPDATE_ERR_EXCEPTION = 9,
  };
  // Codes passed to OnProgress.
  enum ProgressCode : int32_t {
    PROGRESS_RUNNING = 1000,
    PROGRESS_FAILED = 1001,
    PROGRESS_DONE = 1003,
  };

  LauncherCoreWrapper();

  // The virtual slots, in this order.
  // 0: copies the launcher to the updater copy and starts it with the resume argument. On false
  // the copy is gone and errno holds the system error of the failed copy or start; a copy that
  // ends at once counts as not started.
  virtual bool RenameLaunch();
  // 1: signed header block plus version and platform lines, ending in CR LF.
  virtual std::string GetRequestHeader();
  // 2: signed header block plus a token line.
  virtual std::string GetTokenRequestHeader();
  // 3: progress of the worker (and once from StartUpdate); the base does nothing. A host must
  // record the code before it returns: the worker reads last_progress_code_.
  virtual void OnProgress(int32_t code, int64_t file_total, int64_t file_done, int64_t speed);
  // 4: the updater copy's whole command line; the base gives "".
  virtual std::wstring BuildResumeArgument();
  // 5: starts the main client; the base gives false.
  virtual bool LaunchMainExe();
  // 6: called once the list is filtered, before the download list is built.
  virtual void OnUpdateListReady();

  // StopWorker, then releases everything.
  virtual ~LauncherCoreWrapper();

  LauncherCoreWrapper(const LauncherCoreWrapper&) = delete;
  LauncherCoreWrapper& operator=(const LauncherCoreWrapper&) = delete;

  // --- Start document and update check ---
  // Reads the start document (JSON), derives the paths from the running executable, creates
  // the folders and removes a left-over updater copy. False (nothing changed) when not JSON.
  bool InitConfig(const std::string& start_document);
  // The same for an installation whose launcher executable is executable_path (a full path).
  bool InitConfig(const std::string& start_document, const std::wstring& executable_path);
  // Stops a running worker (joins it) and clears the per-run state.
  void Reset();
  // Ends the worker for good, for the end of the process: a transfer in flight stops at its
  // next progress report, no further file is started (now or by a later worker), and the worker
  // is waited for. Any thread but the worker's.
  void StopWorker();
  // Reset, clear the grey flag, InitUpdate.
  int32_t CheckUpdate();
  // The version check and its decision: one of UpdateResult.
  int32_t InitUpdate();
  std::string GetUpdateContent() const { return update_content_; }
  static bool IsCheckFailure(int32_t code) { return code >= 5 && code <= 9; }
  bool HasThirdPartyPath() const { return !third_party_path_.empty(); }
  // No completed update has installed the product yet ([Install] flag is 0).
  bool IsFirstInstall();
  // A silent update of this version was taken already ([AutoUpdate] flag).
  bool IsAutoUpdateDone();

  // --- Update list ---
  // Fetches and processes the list: 0, 3, 6, 8 or 9. The body may be up to 64 MiB; the address
  // may be a file URL only when it is the configuration's own [General] xml_url.
  int32_t InitUpdateList(const std::string& url);
  // Release keys are configured ([Service] ReleaseKeys): every list must come signed, and is
  // refused (8) unless it is (release_check.cc).
  static bool ReleasesSigned();
  // The deepest update list we accept; real lists nest four levels (list, section, entry, value).
  static constexpr size_t kMaxListNesting = 64;
  // 8 also for a document nested deeper than kMaxListNesting and for sizes that do not add up
  // within 64 bits; nothing on disk is touched for such a list.
  int32_t ParseUpdateList(const std::string& text);
  int32_t FormatUpdateList(const std::string& text, const std::string& section);
  // The installed file of an entry: below the installation, or below the external-component
  // folder once FilterExternalPackage has moved the component there.
  std::wstring LocalPathOf(const UpdateItem& item) const;
  // Removes what an old layout left in the folder named like the external-component folder at
  // the drive root, and nothing outside it; does nothing (and logs so) without a drive root.
  void RemoveStaleExternalComponents();
  bool CollectExternalComponentFiles();
  bool FilterExternalPackage();
  bool FilterProductPackage();
  int32_t BuildDownloadList();
  bool IsHotUpdated(const std::wstring& name, const std::wstring& md5);
  // The list names the running executable or "product.zip": hand over to the updater copy.
  bool NeedsRelaunch() const;
  // NeedsRelaunch, yet the list is the very one whose update completed last ([Install] list):
  // the release is installed, and a hand-over would only install it again and start this
  // launcher again, for ever. Logs a WARN line with the offered and the own version.
  bool OfferedAgainAfterItsInstall();

  // --- Worker ---
  // Reset, fetch the list again and start the worker; false when no worker started. Every way
  // reports its end: a list that names nothing to fetch is a completed update (progress 1003,
  // the installation recorded), a list that cannot be fetched or read a failed one (1001).
  bool StartUpdate();
  // The worker's body: download every entry, then install every entry.
  void UpdateThread();
  // The downloader's progress function; user is the engine.
  static void OnDownloadProgress(void* user, int64_t total, int64_t now, int64_t speed);
  void WriteGrayState(int32_t value);
  // Unpacks update_dir_ + name into destination; false when the package cannot be unpacked.
  bool ExtractPackage(const std::wstring& name, const std::wstring& destination);

  // --- Launcher replacement ---
  // Has a detached child remove the updater copy; returns at once.
  void DeleteUpdaterCopy();
  // Two or more running processes carry the updater copy's file name.
  bool IsUpdaterDuplicated() const;

  // --- State, read by the host and the window ---
  const std::vector<UpdateItem>& update_items() const { return update_items_; }
  int64_t total_bytes() const { return total_bytes_; }
  int64_t done_bytes() const { return done_bytes_; }
  int32_t last_progress_code() const { return last_progress_code_; }
  int32_t is_gray_update() const { return is_gray_update_; }
  const std::string& update_list_url() const { return update_list_url_; }
  const std::wstring& install_dir() const { return install_dir_; }
  const std::wstring& update_dir() const { return update_dir_; }
  const std::wstring& config_path() const { return config_path_; }
  const std::wstring& updater_path() const { return updater_path_; }
  const std::wstring& self_path() const { return self_path_; }
  const std::wstring& third_party_path() const { return third_party_path_; }

 protected:
  std::vector<UpdateItem> update_items_;
  std::vector<UpdateItem> third_party_files_;
  int32_t version_ = 0;
  std::string update_content_;  // UTF-8
  int32_t product_id_ = 0;
  int32_t channel_id_ = 0;
  std::string app_id_;
  std::string busi_type_;
  std::string base_channel_;
  int32_t retry_times_ = 0;
  int32_t is_gray_update_ = 0;
  std::wstring install_dir_;
  std::wstring update_dir_;  // install_dir_ + "/update/"
  std::wstring config_path_;
  std::string token_;
  std::string update_list_url_;
  int64_t total_bytes_ = 0;
  int64_t done_bytes_ = 0;
  // Upper-case MD5 of the last update list's bytes as served; "" before a list is read.
  std::string list_digest_;
  // The version the version answer offered; 0 for a list the configuration names. The updater
  // copy has it from the resume argument.
  int32_t offered_version_ = 0;
  // The last list's download list was built from entries that were all installed already.
  bool list_wholly_current_ = false;
  std::wstring updater_path_;
  std::wstring self_path_;
  std::wstring third_party_path_;
  std::wstring launcher_exe_name_;
  std::string product_type_;
  kd_common::CurlDownloader downloader_;
  // Raised only by StopWorker: a downloader stop that lands between two files would be cleared
  // by the next download, so the worker also checks this before each file.
  std::atomic<bool> destroying_{false};
  // Files fetched at once; 0 takes [Update] Connections of the settings.
  int32_t connections_ = 0;
  // Raised by a failed file and by StopWorker: every downloader of the worker aborts its transfer
  // and no further file starts. Lowered by Reset, unless the worker was stopped for good.
  std::atomic<bool> fetch_halt_{false};
  // One progress report at a time, and the shared state of the transfers in flight.
  std::mutex fetch_mutex_;
  int32_t last_progress_code_ = -1;
  boost::shared_ptr<boost::thread> worker_;
  // The drive root where an old layout left external components, "" where there is none (the
  // stale-component step then does nothing). Set by InitConfig; a test may point it elsewhere.
  std::wstring stale_component_root_;
  // The serial of the list being read when it came signed and was accepted; -1 otherwise.
  int64_t signed_serial_ = -1;
  // The version answer asked to drop the hot updates, which waits for the list's signature.
  bool forget_hot_updates_ = false;

 private:
  // Failures of the worker besides the system error codes of a failed copy.
  static constexpr int kDigestMismatch = -1000;
  static constexpr int kUnpackFailed = -1001;

  // The entries of both sections into update_items_: 0, or 8 for a list that is no document,
  // nests too deeply or whose sizes do not add up.
  int32_t ReadUpdateList(const std::string& text);
  // ReadUpdateList's reading, which may leave part of the entries behind on failure.
  int32_t ReadListEntries(const std::string& text);
  // The entries read, filtered and reduced to the download list: 0 or 3.
  int32_t ProcessUpdateList();
  // The entry must be fetched: its installed file is missing, unreadable, or differs from the
  // list's digest without a hot update that installed exactly that file.
  bool Outdated(const UpdateItem& item, const launcher_core::InstalledDigest& installed);
  // FormatUpdateList over a document read once for both sections.
  int32_t FormatUpdateList(const launcher_core::ListReader& reader, const std::string& text,
                           const std::string& section);
  // [General] xml_url of the configuration: a list the installation names itself.
  std::wstring ConfiguredListUrl();
  // What fetching the list at url may bring back, and from where (see InitUpdateList).
  kd_common::HttpBounds ListBounds(const std::string& url);
  // A release that calls for an update drops the hot updates ([hot_update]); with signed
  // releases only once its list is taken.
  void ForgetHotUpdates();
  // InitUpdateList of update_list_url_, then the page it calls for: 1 instead of 3 for a
  // release with notes on an installed product.
  int32_t CheckReleaseList(bool with_notes);
  // After a list found wholly current: records an installation that no completed run recorded.
  void RecordUnrecordedInstall();
  // The keys a completed run writes: [Install] flag (with a component folder), [Install] list
  // (the list's digest) and the grey state.
  void RecordInstallation();
  // The whole product's package, unpacked from exactly this file by an earlier run
  // ([Unpacked] of the configuration): its installed path never exists, so without the record
  // it would be fetched and unpacked at every start.
  bool IsUnpacked(const UpdateItem& item);
  void RecordUnpacked(const UpdateItem& item);
  // The listed bytes the download phase has yet to fetch: entries not yet complete in the update
  // folder, less what their partial files hold.
  int64_t BytesStillToFetch() const;
  // Whether BytesStillToFetch fits in the update folder's file system; logs both figures at
  // ERROR when it does not. A file system that cannot be asked counts as one that fits.
  bool DownloadsFitOnDisk();
  // --- Signed releases (release_check.cc) ---
  // The highest release serial this installation accepted ([Release] serial), 0 before any.
  int64_t AcceptedSerial();
  // With release keys configured, starts fetching the signature file beside the list at url,
  // while the list is fetched; null without keys.
  std::unique_ptr<launcher_core::BackgroundGet> FetchSignature(const std::string& url);
  // Checks the signature file that FetchSignature brought against the list's bytes; false, with
  // one ERROR line saying why, for a list refused. True at once without one (no keys).
  bool AcceptRelease(const std::string& url, const std::string& list,
                     launcher_core::BackgroundGet* signature);
  // After a signed list's entries are read: every entry carries its SHA-256 (else the entries
  // are dropped and the list refused), and the list's serial is recorded as accepted.
  bool SignedEntriesComplete(const std::string& url);

  // The end of a hand-over that failed with the system error: logged at FATAL, the copy
  // removed, errno set to error. Always false.
  bool FailHandOver(int error);
  // The transfers of one download phase (update_worker.cc).
  struct FetchRun;
  // Fetches every entry not yet in the update folder, connections at once; true when every one
  // is there and verified. A failure is reported (once) before it returns false.
  bool FetchAll(int connections);
  // One pass of FetchAll over the entries at these indexes.
  bool FetchPass(const std::vector<size_t>& entries, int connections);
  // One transfer slot's loop: takes the next entry of the list until none is left or the run
  // halts.
  void FetchEntries(FetchRun* run, size_t slot);
  // Progress of one slot's transfer; user is the slot.
  static void OnSlotProgress(void* user, int64_t total, int64_t now, int64_t speed);
  // Downloads one entry into the update folder with the downloader given, its progress to
  // progress(user, ...): 0, the downloader's code, or kDigestMismatch.
  int FetchItem(const UpdateItem& item, kd_common::CurlDownloader* downloader, void* user,
                kd_common::DownloadProgressFn progress);
  // Copies or unpacks one downloaded entry: 0, a system error code, or kUnpackFailed.
  int InstallItem(const UpdateItem& item);
};
