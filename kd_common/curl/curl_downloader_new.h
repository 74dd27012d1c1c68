// Resumable download of one file through "<target>.part", renamed over the target on success.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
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

  // The announced length of the URL (HEAD request), -1.0 when none or the query fails.
  double GetDownloadFileLength(const std::string& url);
  // 0 success, kNotStarted when the transfer never started, else libcurl's result code.
  int DownloadFile(const std::string& url, const std::wstring& path, void* user,
                   DownloadProgressFn progress);
  // A running transfer aborts at its next progress report (result 42).
  void Stop() { stop_ = true; }

  double file_length() const { return file_length_; }
  int64_t resume_byte() const { return resume_byte_; }

 private:
  // Every option of the download request but the resume offset; false when one was refused.
  static bool SetTransferOptions(CURL* curl, std::FILE* file, const std::string& url,
                                 void* progress_context, long buffer_size);

  double file_length_ = -1.0;
  int64_t resume_byte_ = -1;
  std::atomic<bool> stop_{false};
  // Drives this downloader's transfers one after another (HEAD, then GET, file after file).
  CurlPerformer performer_;
};

}  // namespace kd_common
