// The download list of a current installation as a whole program, and the maker of that
// installation with its update list.
//
//   download_list_bench --make DIR COUNT MIB  writes COUNT files of about MIB MiB in all below
//                                             DIR/inst, their update list DIR/list.xml (the
//                                             service's form: "\" in names, one entry a line),
//                                             the same for the first COUNT/10 entries in
//                                             DIR/list-tenth.xml, and the names, one a line, in
//                                             DIR/files.txt
//   download_list_bench INSTALL LIST_URL      the engine's road from the list to the download
//                                             list: InitConfig for INSTALL, then InitUpdateList
//                                             (read the list, parse it, digest the installed
//                                             files, build the list); prints the result and the
//                                             number of entries to fetch. INSTALL's
//                                             configuration must name LIST_URL as its
//                                             [General] xml_url, the one list that may be a file.
//                                             With VELA_BENCH_LOG set, the engine logs clear
//                                             lines to INSTALL/pv_log (the digest counter).
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include <boost/filesystem.hpp>

#include "kd_common/md5.h"
#include "kd_common/other/other.h"
#include "kd_common/text.h"
#include "launcher_core/launcher_core.h"

namespace {

constexpr const char* kStartDocument =
    R"({"version":1820,"product_id":3,"product_type":"0","tnlauncer_exe":"velalauncher.exe"})";

std::string Md5Hex(const std::string& data) {
  kd_common::XMD5 md5;
  md5.Reset();
  md5.Update(data.data(), data.size());
  md5.Finish();
  char hex[32];
  kd_common::hex_encode(hex, sizeof(hex), md5.Digest(), 16);
  return std::string(hex, sizeof(hex));
}

std::string Backslashed(std::string name) {
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

constexpr const char* kListHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UpdateList><Product>\n";
constexpr const char* kListTail = "</Product></UpdateList>\n";

int Make(const std::string& dir, long count, long mib) {
  std::mt19937_64 random(7);
  const double average = static_cast<double>(mib) * 1024 * 1024 / static_cast<double>(count);
  std::uniform_real_distribution<double> spread(0.1 * average, 1.9 * average);
  std::ofstream list(dir + "/list.xml", std::ios::binary);
  std::ofstream tenth(dir + "/list-tenth.xml", std::ios::binary);
  std::ofstream names(dir + "/files.txt", std::ios::binary);
  list << kListHead;
  tenth << kListHead;
  std::string data;
  for (long i = 0; i < count; ++i) {
    const std::string name = "m" + std::to_string(i % 100) + "/s" + std::to_string(i % 7) +
                             "/f" + std::to_string(i) + ".bin";
    data.assign(static_cast<size_t>(spread(random)), '\0');
    for (size_t k = 0; k < data.size(); k += 8) {
      const uint64_t value = random();
      for (size_t b = 0; b < 8 && k + b < data.size(); ++b)
        data[k + b] = static_cast<char>(value >> (8 * b));
    }
    const std::string path = dir + "/inst/" + name;
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    const std::string entry = "<File><N>" + Backslashed(name) + "</N><M>" + Md5Hex(data) +
                              "</M><URL>http://127.0.0.1/f/" + name + "</URL><L>" +
                              std::to_string(data.size()) + "</L><TP>0</TP></File>\n";
    list << entry;
    if (i < count / 10) tenth << entry;
    names << name << "\n";
  }
  list << kListTail;
  tenth << kListTail;
  return list && tenth && names ? 0 : 1;
}

int Run(const std::string& install, const std::string& list_url) {
  curl_global_init(CURL_GLOBAL_ALL);
  if (std::getenv("VELA_BENCH_LOG") != nullptr)
    kd_common::other_helper::enable_file_log(
        true, kd_common::ansi_to_wide(install + "/velalauncher.exe"));
  LauncherCoreWrapper engine;
  if (!engine.InitConfig(kStartDocument, kd_common::ansi_to_wide(install + "/velalauncher.exe")))
    return 1;
  const int32_t result = engine.InitUpdateList(list_url);
  std::printf("result %d, %zu to fetch\n", result, engine.update_items().size());
  return result == LauncherCoreWrapper::UPDATE_NONE || result == LauncherCoreWrapper::UPDATE_FILES
             ? 0
             : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--make")
    return Make(argv[2], std::atol(argv[3]), std::atol(argv[4]));
  if (argc == 3) return Run(argv[1], argv[2]);
  std::fprintf(stderr, "usage: download_list_bench INSTALL LIST_URL | --make DIR COUNT MIB\n");
  return 2;
}
