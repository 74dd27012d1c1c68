// Downloads with CurlDownloader and prints the rate, for side-by-side runs with the curl tool
// (see download_bench.sh).
//
//   download_bench URL OUTPUT_FILE      one file; prints bytes and bytes/s
//   download_bench --list LIST OUT_DIR  every URL of LIST (one a line) into OUT_DIR, one after
//                                       another; prints files and files/s
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kd_common/curl/curl_downloader_new.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never jumps with the system time, so the difference can't turn negative or be
// skewed by a clock adjustment.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each byte becomes one wchar_t with no decoding, so only ASCII paths come through unchanged.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Timing starts after the downloader is constructed, so only DownloadFile is measured; a failure
// prints no rate.
int DownloadOne(const std::string& url, const std::string& output) {
  kd_common::CurlDownloader downloader;
  const Clock::time_point start = Clock::now();
  const int result = downloader.DownloadFile(url, Wide(output), nullptr, nullptr);
  const double seconds = SecondsSince(start);
  if (result != 0) {
    std::fprintf(stderr, "download failed: %d\n", result);
    return 1;
  }
  const double bytes = downloader.file_length();
  std::printf("bytes %.0f seconds %.3f bytes_per_s %.0f\n", bytes, seconds, bytes / seconds);
  return 0;
}

// Blank lines are dropped, so they neither count as files nor use up an index. A list that can't
// be opened gives an empty vector.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// One downloader serves the whole list, unlike a fresh one per URL. Outputs are named by list
// index ("OUT_DIR/0", "OUT_DIR/1"), so equal file names in different URLs don't collide. The first
// failure ends the run without a rate.
int DownloadList(const std::string& list, const std::string& out_dir) {
  const std::vector<std::string> urls = ReadLines(list);
  kd_common::CurlDownloader downloader;
  const Clock::time_point start = Clock::now();
  for (size_t i = 0; i < urls.size(); ++i) {
    const std::string output = out_dir + "/" + std::to_string(i);
    const int result = downloader.DownloadFile(urls[i], Wide(output), nullptr, nullptr);
    if (result != 0) {
      std::fprintf(stderr, "download %zu failed: %d\n", i, result);
      return 1;
    }
  }
  const double seconds = SecondsSince(start);
  std::printf("files %zu seconds %.3f files_per_s %.1f\n", urls.size(), seconds,
              static_cast<double>(urls.size()) / seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string(argv[1]) == "--list")) {
    std::fprintf(stderr, "usage: %s URL OUTPUT_FILE | --list LIST OUT_DIR\n", argv[0]);
    return 2;
  }
  curl_global_init(CURL_GLOBAL_ALL);
  // The check above lets four arguments through only with --list, so argc alone picks the mode.
  // Both functions destroy their downloader before returning, ahead of the global cleanup.
  const int status = argc == 4 ? DownloadList(argv[2], argv[3]) : DownloadOne(argv[1], argv[2]);
  curl_global_cleanup();
  return status;
}
