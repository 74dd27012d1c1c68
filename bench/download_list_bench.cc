// BuildDownloadList over an installation whose files are all current, and the maker of that
// installation with its update list.
//
//   download_list_bench --make DIR COUNT MIB  writes COUNT files of about MIB MiB in all below
//                                             DIR/inst, their list DIR/list.xml and their names,
//                                             one a line, in DIR/files.txt
//   download_list_bench DIR [COUNT]           reads the list (untimed; the first COUNT entries
//                                             when given) and times BuildDownloadList
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>

#include "kd_common/md5.h"
#include "kd_common/text.h"
#include "launcher_core/launcher_core.h"

namespace {

constexpr const char* kStartDocument =
    R"({"version":1820,"product_id":3,"product_type":"0","tnlauncer_exe":"velalauncher.exe"})";

class BenchEngine : public LauncherCoreWrapper {
 public:
  void KeepFirst(size_t count) {
    if (update_items_.size() > count) update_items_.resize(count);
  }
};

std::string Md5Hex(const std::string& data) {
  kd_common::XMD5 md5;
  md5.Reset();
  md5.Update(data.data(), data.size());
  md5.Finish();
  char hex[32];
  kd_common::hex_encode(hex, sizeof(hex), md5.Digest(), 16);
  return std::string(hex, sizeof(hex));
}

int Make(const std::string& dir, long count, long mib) {
  std::mt19937_64 random(7);
  const double average = static_cast<double>(mib) * 1024 * 1024 / static_cast<double>(count);
  std::uniform_real_distribution<double> spread(0.1 * average, 1.9 * average);
  std::ofstream list(dir + "/list.xml", std::ios::binary);
  std::ofstream names(dir + "/files.txt", std::ios::binary);
  list << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update><Product>\n";
  for (long i = 0; i < count; ++i) {
    const std::string name = "pkg" + std::to_string(i % 100) + "/sub" + std::to_string(i % 7) +
                             "/file" + std::to_string(i) + ".bin";
    std::string data(static_cast<size_t>(spread(random)), '\0');
    for (size_t k = 0; k < data.size(); k += 8) {
      const uint64_t value = random();
      for (size_t b = 0; b < 8 && k + b < data.size(); ++b)
        data[k + b] = static_cast<char>(value >> (8 * b));
    }
    const std::string path = dir + "/inst/" + name;
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    list << "<File><N>" << name << "</N><M>" << Md5Hex(data) << "</M><URL>http://127.0.0.1/"
         << name << "</URL><L>" << data.size() << "</L><TP>0</TP></File>\n";
    names << name << "\n";
  }
  list << "</Product></update>\n";
  return list && names ? 0 : 1;
}

int Run(const std::string& dir, size_t count) {
  std::ifstream in(dir + "/list.xml", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  BenchEngine engine;
  engine.InitConfig(kStartDocument, kd_common::ansi_to_wide(dir + "/inst/velalauncher.exe"));
  if (engine.FormatUpdateList(text.str(), "Product") != 0) return 1;
  engine.KeepFirst(count);
  const size_t entries = engine.update_items().size();
  const auto start = std::chrono::steady_clock::now();
  const int32_t result = engine.BuildDownloadList();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu entries, result %d, %zu to fetch, %.3f s, %u hardware threads\n", entries,
              result, engine.update_items().size(), seconds, std::thread::hardware_concurrency());
  return result == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--make")
    return Make(argv[2], std::atol(argv[3]), std::atol(argv[4]));
  if (argc == 2 || argc == 3)
    return Run(argv[1], argc == 3 ? static_cast<size_t>(std::atol(argv[2])) : SIZE_MAX);
  std::fprintf(stderr, "usage: download_list_bench DIR [COUNT] | --make DIR COUNT MIB\n");
  return 2;
}
