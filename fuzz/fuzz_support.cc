/*
 * Gives the fuzz targets a scratch folder, file helpers and Base64 encoding. ScratchFolder makes
 * the folder on its first call and registers its removal at exit; FreshFolder lays out folders
 * inside it, and TreeOf lists what is there. Check aborts on failure, which skips the exit
 * handlers, so the folder then stays behind.
 */
#include "fuzz/fuzz_support.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <boost/filesystem.hpp>

namespace fuzz {

namespace bfs = boost::filesystem;

namespace {

// A copy of the path for the exit handler: the static in ScratchFolder finishes its initialization
// after atexit is called, so it is destroyed before RemoveScratch runs.
std::string g_scratch;

void RemoveScratch() { RemoveTree(g_scratch); }

bfs::path ScratchBase() {
  boost::system::error_code error;
  const char* chosen = std::getenv("VELA_FUZZ_TMP");
  if (chosen != nullptr && *chosen != '\0') {
    // A failure here is not reported at once; it shows up when mkdtemp cannot create its folder
    // below this one.
    bfs::create_directories(chosen, error);
    return chosen;
  }
  const bfs::path memory("/dev/shm");
  return bfs::is_directory(memory, error) ? memory : bfs::temp_directory_path(error);
}

}  // namespace

void Check(bool condition) {
  if (!condition) std::abort();
}

const std::string& ScratchFolder() {
  static const std::string folder = [] {
    std::string pattern = (ScratchBase() / "vela_fuzz_XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable string.
    Check(mkdtemp(&pattern[0]) != nullptr);
    g_scratch = pattern;
    std::atexit(RemoveScratch);
    return pattern;
  }();
  return folder;
}

std::string FreshFolder(const std::string& name) {
  const std::string folder = ScratchFolder() + "/" + name;
  RemoveTree(folder);
  boost::system::error_code error;
  bfs::create_directories(folder, error);
  Check(!error);
  return folder;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer first, so a write that fails late still reaches the check.
  out.close();
  Check(out.good());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void RemoveTree(const std::string& path) {
  if (path.empty()) return;
  boost::system::error_code error;
  bfs::remove_all(path, error);
}

std::vector<std::string> TreeOf(const std::string& folder) {
  std::vector<std::string> paths;
  boost::system::error_code error;
  const bfs::path root(folder);
  // Links are listed, never followed: a link is itself something a step may have left.
  for (bfs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    // symlink_status looks at the link itself; status would report its target, and the "@" mark
    // would be lost.
    const bfs::file_status status = it->symlink_status();
    // The extra 1 skips the slash after the root: below "/tmp/a", "/tmp/a/b/c" becomes "b/c".
    std::string relative = it->path().string().substr(root.string().size() + 1);
    if (bfs::is_symlink(status)) {
      relative += "@";
    } else if (bfs::is_directory(status)) {
      relative += "/";
    }
    paths.push_back(std::move(relative));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string Base64(const std::string& bytes) {
  // Each started group of 3 bytes gives 4 characters, and EVP_EncodeBlock adds a terminating zero.
  // For 4 bytes that is 4 * 2 + 1 = 9; the call returns 8, and the resize drops the zero.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace fuzz
