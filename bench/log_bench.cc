// Lines per second of the daily log file: clear, scrambled, and scrambled from four threads,
// beside a plain fwrite+fflush of lines of the same length (the floor any line-flushing logger
// pays). Each mode writes its own day file under DIR/<mode>/, left there for the reader bench.
//
//   log_bench DIR [LINES]      LINES defaults to 200000
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kd_common/other/other.h"

namespace {

constexpr int kThreads = 4;
constexpr long kDefaultLines = 200000;

// What a typical statement of the downloader looks like.
void log_one(kd_common::FileLogger* logger, long i) {
  logger->Write(kd_common::LOG_LEVEL_DEBUG, "/src/kd_common/curl/curl_downloader_new.cc",
                "CurlDownloader::OnProgress", 211, "received %ld of %ld bytes for %s", i * 4096,
                819200000L, "velagc/resources/pack_03.zip");
}

std::wstring prefix_in(const std::string& dir, const char* mode) {
  const std::filesystem::path folder = std::filesystem::path(dir) / mode;
  std::filesystem::create_directories(folder);
  return (folder / "bench_log").wstring();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char* mode, long lines, double seconds, double floor_rate) {
  const double rate = lines / seconds;
  std::printf("%-22s %9ld lines %8.3f s %11.0f lines/s", mode, lines, seconds, rate);
  if (floor_rate > 0) std::printf("   %.2f of raw", rate / floor_rate);
  std::printf("\n");
}

// The floor: the same number of bytes per line, one fwrite and one fflush each.
double run_raw(const std::string& dir, long lines, size_t line_length) {
  std::filesystem::create_directories(std::filesystem::path(dir) / "raw");
  FILE* file = std::fopen((std::filesystem::path(dir) / "raw" / "raw.txt").c_str(), "a");
  if (file == nullptr) return 0;
  const std::string line(line_length - 1, 'x');
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < lines; ++i) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
  }
  const double seconds = seconds_since(start);
  std::fclose(file);
  return seconds;
}

double run_logger(const std::string& dir, const char* mode, long lines, bool scramble,
                  int threads) {
  kd_common::FileLogger logger(L"velalauncher", prefix_in(dir, mode), std::string());
  logger.SetLevel(kd_common::LOG_LEVEL_ALL);
  if (scramble) logger.EnableScramble();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&logger, lines, threads, t] {
      for (long i = t; i < lines; i += threads) log_one(&logger, i);
    });
  }
  for (std::thread& worker : workers) worker.join();
  return seconds_since(start);
}

// Length of one clear line, measured from what the clear run wrote.
size_t clear_line_length(const std::string& dir, long lines) {
  size_t bytes = 0;
  const std::filesystem::path folder = std::filesystem::path(dir) / "clear";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    bytes += entry.file_size();
  }
  return lines > 0 ? bytes / lines : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: log_bench DIR [LINES]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long lines = argc > 2 ? std::atol(argv[2]) : kDefaultLines;
  if (lines <= 0) return 2;

  const double clear = run_logger(dir, "clear", lines, false, 1);
  const size_t length = clear_line_length(dir, lines);
  const double raw = run_raw(dir, lines, length);
  const double floor_rate = raw > 0 ? lines / raw : 0;
  const double scrambled = run_logger(dir, "scrambled", lines, true, 1);
  const double threaded = run_logger(dir, "scrambled-4threads", lines, true, kThreads);

  std::printf("clear line: %zu bytes\n", length);
  report("raw fwrite+fflush", lines, raw, 0);
  report("clear", lines, clear, floor_rate);
  report("scrambled", lines, scrambled, floor_rate);
  report("scrambled, 4 threads", lines, threaded, floor_rate);
  return 0;
}
