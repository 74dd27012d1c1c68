// The releases the fault runs update between: an old state of the installation and a published
// new release, each file's bytes kept in memory so that every installed file can be compared with
// both versions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vela_faults {

enum class Scenario {
  kFiles,    // an installed product updated file by file, in the launcher's own window
  kPackage,  // a first installation from product.zip, through the hand-over to __update__.exe
  kSelf,     // single files that include the launcher itself, through the hand-over
};
const char* ScenarioName(Scenario scenario);

struct ReleaseSet {
  Scenario scenario = Scenario::kFiles;
  std::string release_dir;
  std::string launcher_path;  // the built launcher, installed as velalauncher.exe
  // Relative path (with "/") -> bytes. `old_files` is what the installation holds before the
  // update (empty for a first installation), `new_files` what the release brings.
  std::map<std::string, std::string> old_files;
  std::map<std::string, std::string> new_files;
  // Names below update/ that a finished download phase has left, and their total size.
  std::vector<std::string> download_names;
  int64_t download_bytes = 0;
  int64_t unpacked_bytes = 0;  // what the install phase writes

  // Builds the product from the programs in bin_dir and publishes it into release_dir with
  // vela-publish. False with *error set when publishing failed.
  bool Make(Scenario which, const std::string& bin_dir, const std::string& dir,
            std::string* error);
};

}  // namespace vela_faults
