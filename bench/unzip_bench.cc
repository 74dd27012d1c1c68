// ZipExtractor::UnzipAll as a program, and the maker of the tree its benchmark packs.
//
//   unzip_bench ARCHIVE DEST           unpacks ARCHIVE into DEST; exit code 0 on success
//   unzip_bench --make-tree DIR N MIB  writes N files of about MIB MiB in all below DIR: mostly
//                                      small files, some medium, a few large; half of the bytes
//                                      random, half repetitive text (a product's usual mix)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include <boost/filesystem.hpp>

#include "kd_common/text.h"
#include "launcher_core/zip_extractor.h"

namespace {

// Shares of the entries and of the bytes taken by each size class.
struct SizeClass {
  double entries;
  double bytes;
};
constexpr SizeClass kSmall{0.75, 0.12};
constexpr SizeClass kMedium{0.245, 0.63};
constexpr SizeClass kLarge{0.005, 0.25};

std::string Content(std::mt19937_64& random, size_t size, bool text) {
  std::string data(size, '\0');
  if (text) {
    static const std::string kLine = "resource line of a product file, repeated with a count ";
    size_t at = 0;
    for (unsigned n = 0; at < size; ++n) {
      const std::string line = kLine + std::to_string(n) + "\n";
      const size_t take = std::min(line.size(), size - at);
      data.replace(at, take, line, 0, take);
      at += take;
    }
  } else {
    for (size_t i = 0; i < size; i += 8) {
      const uint64_t value = random();
      for (size_t k = 0; k < 8 && i + k < size; ++k) data[i + k] = static_cast<char>(value >> (8 * k));
    }
  }
  return data;
}

int MakeTree(const std::string& dir, long count, long mib) {
  std::mt19937_64 random(20240131);
  const double total = static_cast<double>(mib) * 1024 * 1024;
  long written = 0;
  for (long i = 0; i < count; ++i) {
    const double slot = static_cast<double>(i % 1000) / 1000.0;
    const SizeClass& c = slot < kSmall.entries                     ? kSmall
                         : slot < kSmall.entries + kMedium.entries ? kMedium
                                                                   : kLarge;
    const double average = total * c.bytes / (count * c.entries);
    std::uniform_real_distribution<double> spread(0.25 * average, 1.75 * average);
    const size_t size = static_cast<size_t>(spread(random));
    const std::string folder = dir + "/mod" + std::to_string(i % 40) + "/part" +
                               std::to_string((i / 40) % 5);
    boost::filesystem::create_directories(folder);
    std::ofstream out(folder + "/file" + std::to_string(i) + (i % 2 ? ".dat" : ".txt"),
                      std::ios::binary);
    const std::string data = Content(random, size, i % 2 == 0);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) return 1;
    written += static_cast<long>(size);
  }
  std::printf("%ld files, %ld bytes\n", count, written);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--make-tree")
    return MakeTree(argv[2], std::atol(argv[3]), std::atol(argv[4]));
  if (argc != 3) {
    std::fprintf(stderr, "usage: unzip_bench ARCHIVE DEST | --make-tree DIR COUNT MIB\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  ZipExtractor extractor;
  const bool ok = extractor.UnzipAll(kd_common::ansi_to_wide(argv[1]),
                                     kd_common::ansi_to_wide(argv[2]));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s %.3f s\n", ok ? "ok" : "failed", seconds);
  return ok ? 0 : 1;
}
