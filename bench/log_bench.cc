// The daily log file written by one process, one mode a run, for log_bench.sh, which times the
// runs from outside beside the floor any line-flushing logger pays:
//
//   log_bench clear DIR LINES            FileLogger, clear lines
//   log_bench scrambled DIR LINES        FileLogger, scrambled lines (RC4 and hexadecimal)
//   log_bench scrambled4 DIR LINES       the same from four threads at once
//   log_bench raw DIR LINES LENGTH       the floor: lines of LENGTH bytes, one fwrite and one
//                                        fflush each, nothing else
//
// Each mode writes its day file (or raw.txt) under DIR/<mode>/, left there for the reader
// benchmark, and prints its own time.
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

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const long lines = argc > 3 ? std::atol(argv[3]) : 0;
  const bool raw = mode == "raw";
  if (argc != (raw ? 5 : 4) || lines <= 0) {
    std::fprintf(stderr, "usage: log_bench clear|scrambled|scrambled4 DIR LINES | raw DIR LINES LENGTH\n");
    return 2;
  }
  const std::string dir = argv[2];
  double seconds = 0;
  if (raw) {
    const long length = std::atol(argv[4]);
    if (length <= 1) return 2;
    seconds = run_raw(dir, lines, static_cast<size_t>(length));
    if (seconds <= 0) return 1;
  } else if (mode == "clear" || mode == "scrambled" || mode == "scrambled4") {
    seconds = run_logger(dir, mode.c_str(), lines, mode != "clear", mode == "scrambled4" ? kThreads : 1);
  } else {
    return 2;
  }
  report(mode.c_str(), lines, seconds, 0);
  return 0;
}
