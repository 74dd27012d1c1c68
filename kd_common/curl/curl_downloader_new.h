// Resumable download of one file through "<target>.part", renamed over the target on success.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "kd_common/curl/curl_perform.h"

namespace kd_common {

// total and now include the resumed part; speed in bytes per second.
using DownloadProgressFn = void (*)(void* user, int64_t total, int64_t now, int64_t speed);

// One transfer at a time: the calls of one downloader must not overlap (they share one multi
// handle and its connections). Destroy it only after its last call has returned.
class CurlDownloader {
 public:
  static constexpr int kNotStarted = -999;

  // How long the length query may take as a whole, and how long a transfer may move under
  // 1 byte per second before it fails. Tests shorten them; the launcher keeps the defaults.
  struct Limits {
    long length_query_seconds = 30;
    long stall_seconds = 30;
  };

  // The announced length of the URL (HEAD request), -1.0 when none or the query fails, also
  // when it takes longer than the length-query limit (CURLE_OPERATION_TIMEDOUT is logged) or the
  // answer's status is not a file's (the status, and a redirect's Location, are logged).
  double GetDownloadFileLength(const std::string& url);
  // 0 success, kNotStarted when the transfer never started, else libcurl's result code.
  // Resumes from "<path>.part" when it holds part of the file; a partial file that already
  // holds the announced length or more (or max_bytes or more) is started again from byte 0, and
  // so is one whose range the server refuses (416): once, within the same call.
  // A server that answers the length query without a length (or with a status other than the
  // file's) is fetched without one when max_bytes > 0; without a bound it is kNotStarted.
  // An answer whose status is not 200 or 206 fails with CURLE_HTTP_RETURNED_ERROR (22), its body
  // unwritten: redirects are not followed. Each failure logs its cause at ERROR: the status (and
  // a redirect's Location), the partial file and the system error, or libcurl's error.
  // A transfer that moves under 1 byte per second for 30 s fails (CURLE_OPERATION_TIMEDOUT); a
  // slow one that keeps moving is never cut short. Every byte received is in the partial file
  // when this returns, whatever the result, and while a transfer waits for data. With
  // max_bytes > 0, a body that would make the file longer than max_bytes fails
  // (CURLE_FILESIZE_EXCEEDED) and the partial file is removed. Only http and https URLs are
  // fetched (others give kNotStarted).
  int DownloadFile(const std::string& url, const std::wstring& path, void* user,
                   DownloadProgressFn progress, int64_t max_bytes = -1);
  // A running transfer aborts at its next progress report (result 42).
  void Stop() { stop_ = true; }
  // A flag shared by several downloaders that, once raised, aborts their transfers (the length
  // query too) at their next progress report, as Stop does; unlike Stop, a later call does not
  // clear it. The flag must outlive the downloader's calls; null: none.
  void set_halt(const std::atomic<bool>* halt) { halt_ = halt; }

  void set_limits(const Limits& limits) { limits_ = limits; }
  const Limits& limits() const { return limits_; }

  double file_length() const { return file_length_; }
  int64_t resume_byte() const { return resume_byte_; }

 private:
  // What the length query learnt: bytes < 0 when no length came; answered when the server
  // answered at all (a failed connection or a time-out did not, and logged why), with its
  // status and, for a redirect, location_note. Only a 200 or 206 answer gives a length.
  struct LengthAnswer {
    double bytes = -1.0;
    bool answered = false;
    long status = 0;
    std::string location;
  };
  // The outcome of one GET into the partial file, for the caller to log: libcurl's code, or
  // kNotStarted; the answer's status (0: none) and a redirect's location_note; the errno of a
  // partial file that could not be opened or written (0: none). range_refused when the server
  // refused the range of a resumed transfer (416) and nothing was written.
  struct TransferOutcome {
    int code = kNotStarted;
    long status = 0;
    std::string location;
    int open_error = 0;
    int write_error = 0;
    bool range_refused = false;
  };

  LengthAnswer QueryLength(const std::string& url);
  // One GET of url into part_path (its native form), continuing what it holds when it can.
  TransferOutcome Transfer(const std::string& url, const std::wstring& part_path, void* user,
                           DownloadProgressFn progress, int64_t max_bytes);
  // Every option of the download request but the resume offset and the size bound; false when
  // one was refused. sink and progress_context are the write and progress callbacks' data.
  bool SetTransferOptions(CURL* curl, void* sink, const std::string& url, void* progress_context,
                          long buffer_size) const;

  double file_length_ = -1.0;
  int64_t resume_byte_ = -1;
  std::atomic<bool> stop_{false};
  const std::atomic<bool>* halt_ = nullptr;
  Limits limits_;
  // Drives this downloader's transfers one after another (HEAD, then GET, file after file).
  CurlPerformer performer_;
};

}  // namespace kd_common
