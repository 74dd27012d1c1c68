// The whole update of an installation (list, downloads, MD5 checks, installation) as a
// program, and the maker of the files its benchmark publishes.
//
//   worker_bench --make DIR COUNT   writes COUNT small files (1 to 64 KiB) below DIR/product and
//                                   an older version of each below DIR/old
//   worker_bench [--settings DIR] INSTALL LIST_URL
//                                   updates the installation INSTALL from the update list at
//                                   LIST_URL; prints the time of StartUpdate (list and download
//                                   list) and of the worker; exit code 0 when it completed.
//                                   --settings: the launcher's settings (settings.ini) are read
//                                   from DIR, as the launcher reads them beside itself
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>
#include <curl/curl.h>

#include "kd_common/curl/service_environment.h"
#include "kd_common/text.h"
#include "launcher_core/launcher_core.h"

namespace {

constexpr const char* kStartDocument =
    R"({"version":1820,"product_id":3,"product_type":"0","tnlauncer_exe":"velalauncher.exe"})";

class BenchEngine : public LauncherCoreWrapper {
 public:
  void OnProgress(int32_t code, int64_t, int64_t, int64_t) override { last_progress_code_ = code; }
  void SetListUrl(const std::string& url) { update_list_url_ = url; }
  void WaitForWorker() {
    if (worker_) worker_->join();
  }
};

bool WriteRandom(std::mt19937_64& random, const std::string& path, size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t value = random();
    for (size_t b = 0; b < 8 && i + b < size; ++b) data[i + b] = static_cast<char>(value >> (8 * b));
  }
  boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

int Make(const std::string& dir, long count) {
  std::mt19937_64 random(11);
  std::uniform_int_distribution<size_t> size(1024, 64 * 1024);
  for (long i = 0; i < count; ++i) {
    const std::string name = "mod" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".bin";
    if (!WriteRandom(random, dir + "/product/" + name, size(random)) ||
        !WriteRandom(random, dir + "/old/" + name, size(random)))
      return 1;
  }
  return 0;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Update(const std::string& install, const std::string& list_url) {
  curl_global_init(CURL_GLOBAL_ALL);
  BenchEngine engine;
  engine.InitConfig(kStartDocument, kd_common::ansi_to_wide(install + "/velalauncher.exe"));
  engine.SetListUrl(list_url);
  const auto start = std::chrono::steady_clock::now();
  if (!engine.StartUpdate()) return 1;
  const double list_seconds = SecondsSince(start);
  engine.WaitForWorker();
  const double total = SecondsSince(start);
  std::printf("%zu files, list %.3f s, worker %.3f s, total %.3f s\n",
              engine.update_items().size(), list_seconds, total - list_seconds, total);
  return engine.last_progress_code() == LauncherCoreWrapper::PROGRESS_DONE ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--make") return Make(argv[2], std::atol(argv[3]));
  if (argc == 5 && std::string(argv[1]) == "--settings") {
    kd_common::ServiceEnvironment::Instance().Load(
        "0", kd_common::ansi_to_wide(std::string(argv[2]) + "/velalauncher.exe"));
    return Update(argv[3], argv[4]);
  }
  if (argc == 3) return Update(argv[1], argv[2]);
  std::fprintf(stderr,
               "usage: worker_bench [--settings DIR] INSTALL LIST_URL | --make DIR COUNT\n");
  return 2;
}
