#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

namespace vela_test {
namespace {

namespace fs = std::filesystem;

// TMPDIR when set (the tests' runners point it at their own folder), else the system's.
fs::path TempBase() {
  const char* base = std::getenv("TMPDIR");
  if (base && *base) return fs::path(base);
  std::error_code ec;
  const fs::path system = fs::temp_directory_path(ec);
  return ec ? fs::path(".") : system;
}

}  // namespace

// create_directory tells whether the folder was really new, so two tests never share one.
std::string MakeTempDir(const char* prefix) {
  std::random_device seed;
  std::mt19937 random(seed());
  const fs::path base = TempBase();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), "%08x", static_cast<unsigned>(random()));
    const std::string name = std::string(prefix) + suffix;
    std::error_code ec;
    const fs::path path = base / name;
    if (fs::create_directory(path, ec)) {
      // Readable by servers that may run under another user.
      fs::permissions(path, fs::perms::owner_all | fs::perms::group_read |
                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec, ec);
      return path.generic_string();
    }
  }
  std::fprintf(stderr, "cannot make a temp folder under %s\n", base.string().c_str());
  std::abort();
}

TempDir::TempDir() : path_(MakeTempDir("vela-test-")) {}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace vela_test
