/*
 * Builds the old and the new product of one scenario in memory, writes the new one to disk, has
 * vela-publish turn it into a release, and works out what an update has to download. Both versions
 * stay in maps from relative path to bytes, so an installed file can be compared with either. The
 * generated contents depend only on version and index, so they are the same in each run. Make adds
 * to the maps, names and totals without clearing them, so call it once on a fresh object.
 */
#include "release_set.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "processes.h"

namespace vela_faults {
namespace {

constexpr int kSmallFiles = 48;
constexpr int kLargeFiles = 2;
constexpr size_t kLargeSize = 1 << 20;
// Every twentieth small file is new in the release.
constexpr int kNewEvery = 20;

// A file that cannot be opened gives an empty string, the same as an empty file; Make relies on
// this to notice a missing client.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteAll(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Closing first flushes the last bytes, so a write that fails only then still turns the result
  // false.
  out.close();
  return static_cast<bool>(out);
}

// Text that compresses, sized between 0.5 and 12.5 KiB, naming its version and index.
std::string SmallContent(const char* version, int index) {
  std::string data = std::string(version) + " " + std::to_string(index) + "\n";
  // The size depends on the index alone, so the old and new versions of a file are equally long
  // and only their bytes tell them apart. Index 2 gives 512 + 15838 % 12000 = 4350. The loop
  // doubles the text and clips the last piece to land exactly on that size.
  const size_t size = 512 + static_cast<size_t>((index * 7919) % 12000);
  while (data.size() < size) data += data.substr(0, std::min(data.size(), size - data.size()));
  return data;
}

// Bytes that do not compress, so a package holds them at full size.
std::string LargeContent(const char* version, int index) {
  // Only the first letter of the version enters the seed: "new" and "old" differ, but two versions
  // starting with the same letter would get identical bytes.
  std::seed_seq seed{static_cast<int>(version[0]), index};
  std::mt19937 random(seed);
  std::string data(kLargeSize, '\0');
  for (char& c : data) c = static_cast<char>(random() & 0xff);
  return data;
}

std::string SmallName(int index) {
  return "data/d" + std::to_string(index % 6) + "/f" + std::to_string(index) + ".bin";
}

}  // namespace

const char* ScenarioName(Scenario scenario) {
  switch (scenario) {
    case Scenario::kFiles: return "files";
    case Scenario::kPackage: return "package";
    case Scenario::kSelf: return "self";
  }
  return "?";
}

bool ReleaseSet::Make(Scenario which, const std::string& bin_dir, const std::string& dir,
                      std::string* error) {
  scenario = which;
  release_dir = dir;
  launcher_path = bin_dir + "/velalauncher.exe";
  const std::string client = ReadAll(bin_dir + "/velagc.exe");
  if (client.empty()) {
    *error = "cannot read " + bin_dir + "/velagc.exe";
    return false;
  }
  new_files["velagc.exe"] = client;
  for (int i = 0; i < kSmallFiles; ++i) new_files[SmallName(i)] = SmallContent("new", i);
  for (int i = 0; i < kLargeFiles; ++i)
    new_files["data/large" + std::to_string(i) + ".pak"] = LargeContent("new", i);
  // The package scenario keeps old_files empty, so it is a first installation. The others start
  // with 45 of the 48 small files, since indexes 0, 20 and 40 are new, and with a client identical
  // to the new one.
  if (which != Scenario::kPackage) {
    old_files["velagc.exe"] = client;
    for (int i = 0; i < kSmallFiles; ++i)
      if (i % kNewEvery != 0) old_files[SmallName(i)] = SmallContent("old", i);
    for (int i = 0; i < kLargeFiles; ++i)
      old_files["data/large" + std::to_string(i) + ".pak"] = LargeContent("old", i);
  }
  if (which == Scenario::kSelf) {
    // The next launcher is this one with a few bytes more at its end: it still runs, and its
    // digest differs, so the list replaces the running launcher.
    const std::string launcher = ReadAll(launcher_path);
    old_files["velalauncher.exe"] = launcher;
    new_files["velalauncher.exe"] = launcher + "\n# the next release\n";
  }

  const std::string source = dir + ".product";
  // Files left from an earlier run would otherwise be published along with this product.
  std::filesystem::remove_all(source);
  std::filesystem::remove_all(dir);
  for (const auto& file : new_files)
    if (!WriteAll(source + "/" + file.first, file.second)) {
      *error = "cannot write " + source;
      return false;
    }
  // Files written through a stream are not executable, so the client gets mode 0750 here, before
  // publishing.
  std::filesystem::permissions(source + "/velagc.exe", std::filesystem::perms::owner_all |
                                   std::filesystem::perms::group_read |
                                   std::filesystem::perms::group_exec);
  if (which == Scenario::kSelf)
    std::filesystem::permissions(source + "/velalauncher.exe",
                                 std::filesystem::perms::owner_all);
  std::string output;
  const int rc = RunCommand({bin_dir + "/vela-publish", "--product", source, "--out", dir,
                             "--release-version", "1900", "--notes", "fault runs"},
                            60000, &output);
  if (rc != 0) {
    *error = "vela-publish failed (" + std::to_string(rc) + "): " + output;
    return false;
  }

  for (const auto& file : new_files) unpacked_bytes += static_cast<int64_t>(file.second.size());
  if (which == Scenario::kPackage) {
    // One archive is fetched whatever it contains, and its size is read from disk because
    // compression decides it.
    download_names = {"product.zip"};
    download_bytes = static_cast<int64_t>(
        std::filesystem::file_size(dir + "/packages/product.zip"));
  } else {
    for (const auto& file : new_files) {
      const auto old = old_files.find(file.first);
      // Files identical in both versions are not downloaded, which here leaves out the client: 50
      // names remain in the files scenario, and 51 in the self scenario with the launcher.
      if (old != old_files.end() && old->second == file.second) continue;
      download_names.push_back(file.first);
      download_bytes += static_cast<int64_t>(file.second.size());
    }
  }
  return true;
}

}  // namespace vela_faults
