// What a run left: each product file compared byte for byte with its old and its new version,
// the launcher's own files and folders told apart from strays, and the files written outside the
// installation.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "release_set.h"
#include "sandbox.h"

namespace vela_faults {

struct InstallState {
  int fresh = 0;     // product files in their new version
  int stale = 0;     // product files still in their old version
  int missing = 0;   // new files not installed yet
  int temps = 0;     // install temp files (".NAME.vela-new") left beside their targets
  bool all_new() const { return stale == 0 && missing == 0; }
  std::vector<std::string> problems;  // torn, lost or stray files
};

// Every product file old or new; temp files are a problem unless temps_allowed (a killed process
// cannot clean up after itself).
InstallState CheckInstallation(const Sandbox& sandbox, const ReleaseSet& release,
                               bool temps_allowed);
// The modification times of the folders that hold product files (below the installation's top):
// the install phase changes it with its first file.
std::string ProductFolderStamp(const Sandbox& sandbox, const ReleaseSet& release);
// True when the update folder holds every file of a finished download phase.
bool DownloadsComplete(const Sandbox& sandbox, const ReleaseSet& release);

// Files below the sandbox root but outside the installation, relative to the root (the
// launcher's desktop entries, the URL handler, ...). Names in `skip` (top-level entries such as a
// filler file) are left out.
std::set<std::string> FilesOutside(const Sandbox& sandbox, const std::set<std::string>& skip);
// Files outside the installation that a clean run did not write.
std::vector<std::string> StrayOutside(const Sandbox& sandbox, const std::set<std::string>& allowed,
                                      const std::set<std::string>& skip);

}  // namespace vela_faults
