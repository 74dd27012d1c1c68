#include "kd_common/curl/curl_downloader_new.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "kd_common/curl/curl_answer.h"
#include "kd_common/curl/curl_scheme.h"
#include "kd_common/curl/curl_share.h"
#include "kd_common/curl/curl_trust.h"
#include "kd_common/os/paths.h"
#include "kd_common/os/stdio_file.h"
#include "kd_common/other/other.h"
#include "kd_common/text.h"

namespace kd_common {

namespace {

// libcurl hands over blocks of up to this size; a large block means fewer calls per file. Small
// files keep libcurl's default block.
constexpr long kCurlBufferSize = 512 * 1024;
constexpr long kCurlDefaultBufferSize = 16 * 1024;
// Stdio buffer of the partial file, so small blocks (TLS records) become few large writes.
constexpr size_t kFileBufferSize = 256 * 1024;
constexpr size_t kMinFileBufferSize = 4096;

struct EasyCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

// The partial file as a transfer writes it. The stdio buffer turns small blocks into few large
// writes; a transfer that waits has it flushed (see the progress hook), so a process that ends
// during a stall still keeps what came.
struct PartialSink {
  std::FILE* file;
  int64_t allowance;  // bytes this transfer may still add; negative: no bound
  CURL* curl;         // the transfer, whose answer status the first block is checked against
  bool exceeded = false;
  bool unflushed = false;
  bool status_checked = false;
  bool refused = false;    // the answer's status is not a file's: its body is not written
  int write_error = 0;     // errno of a write that failed
};

// What the progress hook needs of one transfer.
struct ProgressContext {
  void* user;
  CURL* curl;
  DownloadProgressFn progress;
  const std::atomic<bool>* stop;
  const std::atomic<bool>* halt;  // null: none
  int64_t resume_byte;
  PartialSink* sink;
  curl_off_t last_now = -1;
  std::chrono::steady_clock::time_point last_arrival;
};

// How long a transfer must wait for data before what it holds is flushed: long enough that a
// running transfer, whose hook is also called between blocks, keeps writing in large blocks.
constexpr auto kIdleFlushDelay = std::chrono::milliseconds(500);

size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

// What aborts a transfer of the downloader: its own stop, or the halt it shares with others.
struct StopFlags {
  const std::atomic<bool>* stop;
  const std::atomic<bool>* halt;
  bool Raised() const { return *stop || (halt != nullptr && *halt); }
};

// The length query's hook: it only lets a stop end the query.
int length_query_hook(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const StopFlags*>(data)->Raised() ? 1 : 0;
}

size_t write_to_file(char* data, size_t size, size_t count, void* user) {
  PartialSink* sink = static_cast<PartialSink*>(user);
  const size_t bytes = size * count;
  // A redirect's or an error page's body (416 comes here on a resumed request) would become
  // part of the file; the transfer ends instead, and its status names the cause.
  if (!sink->status_checked) {
    sink->status_checked = true;
    sink->refused = !is_file_status(answer_status(sink->curl));
  }
  if (sink->refused) return 0;
  if (sink->allowance >= 0) {
    if (bytes > static_cast<uint64_t>(sink->allowance)) {
      sink->exceeded = true;
      return 0;  // libcurl ends the transfer at once
    }
    sink->allowance -= static_cast<int64_t>(bytes);
  }
  sink->unflushed = true;
  const size_t written = std::fwrite(data, size, count, sink->file);
  if (written == count) return bytes;
  sink->write_error = errno;
  return written;
}

void flush_when_idle(ProgressContext* context, curl_off_t now) {
  const auto time = std::chrono::steady_clock::now();
  if (now != context->last_now) {
    context->last_now = now;
    context->last_arrival = time;
    return;
  }
  if (context->sink->unflushed && time - context->last_arrival >= kIdleFlushDelay) {
    std::fflush(context->sink->file);
    context->sink->unflushed = false;
  }
}

int progress_hook(void* data, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  ProgressContext* context = static_cast<ProgressContext*>(data);
  if (StopFlags{context->stop, context->halt}.Raised()) return 1;
  flush_when_idle(context, now);
  curl_off_t speed = 0;
  curl_easy_getinfo(context->curl, CURLINFO_SPEED_DOWNLOAD_T, &speed);
  if (!context->progress || total <= 0) return 0;
  context->progress(context->user, total + context->resume_byte, now + context->resume_byte,
                    speed);
  return 0;
}

// Settings every request of the downloader shares: http and https only, verification on, the
// process share, the trusted roots and no signal handling. Only the schemes and the
// verification options count as failures.
bool set_common_options(CURL* curl) {
  bool ok = curl_limit_schemes(curl, UrlOrigin::kService) == CURLE_OK;
  ok = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK && ok;
  ok = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK && ok;
  curl_use_share(curl);
  curl_apply_trust(curl);
  // libcurl sends with MSG_NOSIGNAL and resolves on a thread, so it need not swap the SIGPIPE
  // handler around every call: that is a dozen system calls per file, and signal handlers are
  // process-wide state a worker thread should not touch.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  return ok;
}

int64_t file_size_or_minus_one(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

// Opens the partial file for appending. One that already holds the announced length or more
// (or max_bytes or more, when that is given) cannot be continued: a range from its end would
// be refused every time (416). It is emptied, and the file starts again. Without an announced
// length (negative) the range request tells.
std::FILE* open_partial(const std::filesystem::path& path, double announced, int64_t max_bytes) {
  const int64_t kept = file_size_or_minus_one(path);
  const bool start_again =
      kept > 0 && ((announced >= 0 && static_cast<double>(kept) >= announced) ||
                   (max_bytes > 0 && kept >= max_bytes));
  return os::open_stdio_file(os::native_path(path), start_again ? "wb" : "ab");
}

void remove_partial(const std::filesystem::path& part_path) {
  std::error_code ec;
  std::filesystem::remove(part_path, ec);
}

void replace_with_partial(const std::filesystem::path& part_path,
                          const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  std::filesystem::rename(part_path, path, ec);
}

long curl_buffer_size(double file_length) {
  if (file_length >= static_cast<double>(kCurlBufferSize)) return kCurlBufferSize;
  return file_length > static_cast<double>(kCurlDefaultBufferSize)
             ? static_cast<long>(file_length)
             : kCurlDefaultBufferSize;
}

// A stdio buffer no larger than the file needs, so small files cost no large allocation.
size_t file_buffer_size(double file_length) {
  if (file_length >= static_cast<double>(kFileBufferSize)) return kFileBufferSize;
  return file_length > static_cast<double>(kMinFileBufferSize) ? static_cast<size_t>(file_length)
                                                                : kMinFileBufferSize;
}

}  // namespace

double CurlDownloader::GetDownloadFileLength(const std::string& url) {
  const LengthAnswer answer = QueryLength(url);
  if (answer.answered && !is_file_status(answer.status)) {
    KD_LOG(LOG_LEVEL_ERROR, "HTTP error code:%d%s", static_cast<int>(answer.status),
           answer.location.c_str());
  }
  return answer.bytes;
}

CurlDownloader::LengthAnswer CurlDownloader::QueryLength(const std::string& url) {
  LengthAnswer answer;
  EasyPtr curl(curl_easy_init());
  if (!curl) {
    KD_LOG(LOG_LEVEL_ERROR, "curl_easy_init error");
    return answer;
  }
  bool ok = curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = curl_easy_setopt(curl.get(), CURLOPT_HEADER, 1L) == CURLE_OK && ok;
  ok = curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L) == CURLE_OK && ok;
  ok = curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discard_body) == CURLE_OK && ok;
  std::string location;
  ok = curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, keep_location_header) == CURLE_OK && ok;
  ok = curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &location) == CURLE_OK && ok;
  // A stop need not wait for a slow answer: the hook ends the query.
  StopFlags flags{&stop_, halt_};
  ok = curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L) == CURLE_OK && ok;
  ok = curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, length_query_hook) == CURLE_OK && ok;
  ok = curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &flags) == CURLE_OK && ok;
  // A server that never answers must not hold the worker; the answer is a few hundred bytes.
  ok = curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, limits_.length_query_seconds) == CURLE_OK &&
       ok;
  ok = set_common_options(curl.get()) && ok;
  if (!ok) {
    KD_LOG(LOG_LEVEL_ERROR, "curl_easy_setopt error");
    return answer;
  }
  const CURLcode code = performer_.Perform(curl.get());
  if (code != CURLE_OK) {
    KD_LOG(LOG_LEVEL_ERROR, "error:%d:%s", static_cast<int>(code), curl_easy_strerror(code));
    return answer;
  }
  answer.answered = true;
  // The length of a redirect or an error page is not the file's.
  answer.status = answer_status(curl.get());
  if (!is_file_status(answer.status)) {
    answer.location = location_note(answer.status, location);
    return answer;
  }
  curl_off_t announced = -1;
  if (curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK) {
    KD_LOG(LOG_LEVEL_ERROR, "curl_easy_getinfo error");
    return answer;
  }
  answer.bytes = static_cast<double>(announced);
  return answer;
}

int CurlDownloader::DownloadFile(const std::string& url, const std::wstring& path, void* user,
                                 DownloadProgressFn progress, int64_t max_bytes) {
  const std::wstring part = path + L".part";
  stop_ = false;
  resume_byte_ = 0;
  const LengthAnswer length = QueryLength(url);
  file_length_ = length.bytes;
  // Chunked and generated answers announce no length: the bound the caller gives stands in for
  // it, and the caller's digest decides. Without a bound such a body could be endless.
  // A length query answered with an error status or a redirect fails the download only when
  // no GET follows; otherwise the GET meets the cause and names it.
  const bool refused = length.answered && !is_file_status(length.status);
  if (file_length_ < 0 && !(length.answered && max_bytes > 0)) {
    if (refused) {
      KD_LOG(LOG_LEVEL_ERROR, "HTTP error code:%d%s", static_cast<int>(length.status),
             length.location.c_str());
    }
    KD_LOG(LOG_LEVEL_ERROR, "getDownloadFileLength error");
    return kNotStarted;
  }
  if (file_length_ < 0) {
    KD_LOG(LOG_LEVEL_INFO, "no length announced (HTTP %d), fetching at most %lld bytes",
           static_cast<int>(length.status), static_cast<long long>(max_bytes));
  }
  TransferOutcome outcome = Transfer(url, part, user, progress, max_bytes);
  if (outcome.range_refused) {
    // What the partial file holds is not the beginning of the file now served (it is as long
    // or longer): every later range would be refused the same way.
    KD_LOG(LOG_LEVEL_WARN, "range from byte %lld refused (HTTP 416), fetching from the start: %s",
           static_cast<long long>(resume_byte_), wide_to_utf8(part).c_str());
    remove_partial(os::filesystem_path(wide_to_ansi(part)));
    outcome = Transfer(url, part, user, progress, max_bytes);
  }
  const int code = outcome.code;
  if (outcome.open_error != 0) {
    KD_LOG(LOG_LEVEL_ERROR, "open file error[%s]: %s", wide_to_utf8(part).c_str(),
           system_error_text(outcome.open_error).c_str());
  }
  if (code != CURLE_OK && code != kNotStarted) {
    KD_LOG(LOG_LEVEL_ERROR, "error:%d:%s", code, curl_easy_strerror(static_cast<CURLcode>(code)));
  }
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    KD_LOG(LOG_LEVEL_ERROR, "HTTP error code:%d%s", static_cast<int>(outcome.status),
           outcome.location.c_str());
  } else if (code == CURLE_WRITE_ERROR && outcome.write_error != 0) {
    KD_LOG(LOG_LEVEL_ERROR, "write file error[%s]: %s", wide_to_utf8(part).c_str(),
           system_error_text(outcome.write_error).c_str());
  }
  // Wide paths reach the file system in the charset of the process locale, as everywhere else.
  if (code == CURLE_OK) {
    replace_with_partial(os::filesystem_path(wide_to_ansi(part)),
                         os::filesystem_path(wide_to_ansi(path)));
  }
  return code;
}

CurlDownloader::TransferOutcome CurlDownloader::Transfer(const std::string& url,
                                                          const std::wstring& part,
                                                          void* user, DownloadProgressFn progress,
                                                          int64_t max_bytes) {
  TransferOutcome outcome;
  const std::filesystem::path part_path = os::filesystem_path(wide_to_ansi(part));
  resume_byte_ = 0;
  EasyPtr curl(curl_easy_init());
  if (!curl) {
    KD_LOG(LOG_LEVEL_ERROR, "curl_easy_init error");
    return outcome;
  }
  // The buffer is declared first so that it outlives the stream that uses it.
  const size_t buffer_size = file_buffer_size(file_length_);
  std::unique_ptr<char[]> buffer(new char[buffer_size]);
  FilePtr file(open_partial(part_path, file_length_, max_bytes));
  if (!file) {
    const int error = errno;
    outcome.open_error = error != 0 ? error : EIO;
    return outcome;
  }
  std::setvbuf(file.get(), buffer.get(), _IOFBF, buffer_size);

  resume_byte_ = file_size_or_minus_one(part_path);
  const int64_t resumed = resume_byte_ > 0 ? resume_byte_ : 0;
  PartialSink sink{file.get(), max_bytes > 0 ? std::max<int64_t>(max_bytes - resumed, 0) : -1,
                   curl.get()};
  ProgressContext context{user, curl.get(), progress, &stop_, halt_, resumed, &sink, -1, {}};
  bool ok = SetTransferOptions(curl.get(), &sink, url, &context, curl_buffer_size(file_length_));
  std::string location;
  ok = curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, keep_location_header) == CURLE_OK && ok;
  ok = curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &location) == CURLE_OK && ok;
  if (resume_byte_ > 0) {
    KD_LOG(LOG_LEVEL_ERROR, "resume_byte_ = %lld", static_cast<long long>(resume_byte_));
    ok = curl_easy_setopt(curl.get(), CURLOPT_RESUME_FROM_LARGE,
                          static_cast<curl_off_t>(resume_byte_)) == CURLE_OK && ok;
  }
  // An announced body longer than the whole bound fails before its first byte. The rest of the
  // bound is left to the writer: a server that ignores the range announces the whole file, and
  // that must end as libcurl's "cannot resume" (33), not as a file too long.
  if (max_bytes > 0) {
    curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  }

  CURLcode code = CURLE_OK;
  if (ok) {
    code = performer_.Perform(curl.get());
    if (sink.exceeded) code = CURLE_FILESIZE_EXCEEDED;
  }
  // Closing puts what the stdio buffer still holds into the file, after failures too.
  const bool closed = std::fclose(file.release()) == 0;
  if (!closed && sink.write_error == 0) sink.write_error = errno;
  if (!ok) return outcome;
  if (code == CURLE_OK && !closed) code = CURLE_WRITE_ERROR;

  // libcurl lets a 416 on a resumed request pass as no error; its answer carries no file.
  outcome.status = answer_status(curl.get());
  if (resumed > 0 && outcome.status == 416) {
    outcome.range_refused = true;
    outcome.code = CURLE_HTTP_RETURNED_ERROR;
    return outcome;
  }
  // A status that is no file's fails the transfer, whatever libcurl met first: the length bound
  // is checked on the headers, before an error status would fail it.
  if (outcome.status != 0 && !is_file_status(outcome.status)) {
    code = CURLE_HTTP_RETURNED_ERROR;
    outcome.location = location_note(outcome.status, location);
  }
  outcome.write_error = sink.write_error;
  curl.reset();
  // The body ran past the listed length: what it left is not the start of the listed file.
  if (code == CURLE_FILESIZE_EXCEEDED) remove_partial(part_path);
  outcome.code = code;
  return outcome;
}

bool CurlDownloader::SetTransferOptions(CURL* curl, void* sink, const std::string& url,
                                        void* progress_context, long buffer_size) const {
  bool ok = curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_to_file) == CURLE_OK && ok;
  ok = curl_easy_setopt(curl, CURLOPT_WRITEDATA, sink) == CURLE_OK && ok;
  ok = curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK && ok;
  ok = curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress_hook) == CURLE_OK && ok;
  ok = curl_easy_setopt(curl, CURLOPT_XFERINFODATA, progress_context) == CURLE_OK && ok;
  ok = curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L) == CURLE_OK && ok;
  ok = curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L) == CURLE_OK && ok;
  // No limit on the whole transfer, so a slow but live one takes as long as it needs; one that
  // stays under 1 byte per second (a server gone silent) fails.
  ok = curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK && ok;
  ok = curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits_.stall_seconds) == CURLE_OK && ok;
  ok = set_common_options(curl) && ok;
  // A smaller block is acceptable, so a refusal here does not stop the download.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, buffer_size);
  return ok;
}

}  // namespace kd_common
