// ZIP packages, through ZipExtractor's public UnzipAll and UnzipMatching (the skin's logo): each
// input is an archive file in the scratch folder, unpacked into a folder two levels further down
// that does not exist yet. It must never crash, and afterwards nothing may have appeared outside
// the unpack folders, no symbolic link anywhere, and no file with set-user-ID, set-group-ID or
// sticky bits. Everything is removed again before the next input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "fuzz/fuzz_support.h"
#include "kd_common/text.h"
#include "launcher_core/zip_extractor.h"

namespace {

constexpr char kFolder[] = "zip_archive";

// What the unpacked tree may hold: plain files and folders with permission bits only.
void CheckUnpacked(const std::string& folder) {
  for (const std::string& path : fuzz::TreeOf(folder)) {
    fuzz::Check(path.back() != '@');
    namespace bfs = boost::filesystem;
    boost::system::error_code error;
    const bfs::file_status status = bfs::symlink_status(folder + "/" + path, error);
    fuzz::Check(!error);
    fuzz::Check((status.permissions() &
                 (bfs::set_uid_on_exe | bfs::set_gid_on_exe | bfs::sticky_bit)) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string root = fuzz::FreshFolder(kFolder);
  const std::string archive = root + "/package.zip";
  fuzz::WriteFile(archive, fuzz::Text(data, size));
  const std::string all = root + "/a/b/all";
  const std::string logo = root + "/a/b/logo";

  ZipExtractor extractor;
  extractor.UnzipAll(kd_common::ansi_to_wide(archive), kd_common::ansi_to_wide(all));
  extractor.UnzipMatching(kd_common::ansi_to_wide(archive), L"logo.ico",
                          kd_common::ansi_to_wide(logo));

  for (const std::string& path : fuzz::TreeOf(root)) {
    fuzz::Check(path == "package.zip" || path == "a/" || path == "a/b/" ||
                path.compare(0, 8, "a/b/all/") == 0 || path.compare(0, 9, "a/b/logo/") == 0);
  }
  CheckUnpacked(root + "/a/b");
  fuzz::RemoveTree(root);
  return 0;
}
