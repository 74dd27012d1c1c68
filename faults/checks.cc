/*
 * Compares the files in a sandbox with the contents of an old and a new release. CheckInstallation
 * first looks up each product file by name, then walks the installation for files that no release
 * or launcher name explains, gathering counters and problem texts in one InstallState.
 * ProductFolderStamp and DownloadsComplete look only at folder times and file presence, while
 * StrayOutside filters the result of FilesOutside for files elsewhere in the sandbox. The
 * functions only read the disk and keep no state between calls.
 */
#include "checks.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vela_faults {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTempSuffix = ".vela-new";

// Files and folders of the launcher itself, beside the product, that no release lists.
const std::set<std::string> kLauncherFiles = {
    "velalauncher.exe", "settings.ini", "client.ini", "channelconfig.cfg", "velagc_starts.log",
    "__update__.exe"};
// Matched against the first path component only, so a product subfolder such as "mod/res" is still
// checked.
const std::set<std::string> kLauncherFolders = {"config", "pv_log", "res", "shence", "update"};

// A file that can't be opened reads as an empty string, the same as an empty file.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The size test comes first because the unsigned subtraction would wrap for a text shorter than
// the tail.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// ".NAME.vela-new" -> "NAME" in the same folder; "" when the name is no temp name.
std::string TempTarget(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : relative.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  if (name.size() < 2 || name[0] != '.' || !EndsWith(name, kTempSuffix)) return std::string();
  // For "mod/.a.bin.vela-new" the name has 15 characters; less the dot and the 9 of the suffix, 5
  // remain, giving "mod/a.bin".
  return folder + name.substr(1, name.size() - 1 - std::string(kTempSuffix).size());
}

}  // namespace

InstallState CheckInstallation(const Sandbox& sandbox, const ReleaseSet& release,
                               bool temps_allowed) {
  InstallState state;
  std::set<std::string> product;
  // The union keeps files that only the old release lists under check, so their disappearance is
  // reported too.
  for (const auto& file : release.old_files) product.insert(file.first);
  for (const auto& file : release.new_files) product.insert(file.first);

  for (const std::string& name : product) {
    const auto old = release.old_files.find(name);
    const auto fresh = release.new_files.find(name);
    std::error_code error;
    // The link itself is examined, not its target, so a symbolic link in place of a product file
    // is reported as no regular file.
    const fs::file_status status = fs::symlink_status(sandbox.Inst(name), error);
    if (!fs::exists(status)) {
      if (old != release.old_files.end())
        state.problems.push_back(name + " is gone (it was installed before)");
      else
        ++state.missing;
      continue;
    }
    if (!fs::is_regular_file(status)) {
      state.problems.push_back(name + " is no regular file");
      continue;
    }
    const std::string bytes = ReadAll(sandbox.Inst(name));
    // The new version is compared first, so a file identical in both releases counts as fresh,
    // never as stale.
    if (fresh != release.new_files.end() && bytes == fresh->second) ++state.fresh;
    else if (old != release.old_files.end() && bytes == old->second) ++state.stale;
    else
      state.problems.push_back(name + " is torn: " + std::to_string(bytes.size()) +
                               " bytes, neither the old nor the new version");
  }

  std::error_code error;
  const fs::path inst(sandbox.Inst());
  // The error_code overloads don't throw; an error while walking ends the loop, and what was found
  // so far is kept.
  for (fs::recursive_directory_iterator it(inst, error), end; !error && it != end;
       it.increment(error)) {
    const std::string relative = fs::relative(it->path(), inst).string();
    const std::string top = relative.substr(0, relative.find('/'));
    if (it->is_directory()) {
      // Launcher folders are not descended into, so their contents are never judged.
      if (kLauncherFolders.count(top)) it.disable_recursion_pending();
      continue;
    }
    if (product.count(relative) || kLauncherFiles.count(relative)) continue;
    // The slash is required so that a plain file at the top named like a launcher folder, say
    // "res", is still reported.
    if (relative.find('/') != std::string::npos && kLauncherFolders.count(top)) continue;
    const std::string target = TempTarget(relative);
    // A temp name is accepted only when its target is a known file; otherwise it falls through to
    // the stray reports.
    if (!target.empty() && (product.count(target) || kLauncherFiles.count(target))) {
      ++state.temps;
      if (!temps_allowed) state.problems.push_back("install temp file left: " + relative);
      continue;
    }
    // A profile file's temp (".NAME.<pid>.<count>.<hex>.tmp") of a writer that was killed.
    const std::string name = relative.substr(relative.rfind('/') + 1);
    // Only the leading dot and the ending are tested, not the parts between; more than five
    // characters means at least one stands between them.
    if (name.size() > 5 && name[0] == '.' && EndsWith(name, ".tmp")) {
      ++state.temps;
      if (!temps_allowed) state.problems.push_back("temp file left: " + relative);
      continue;
    }
    if (EndsWith(relative, ".part"))
      state.problems.push_back("partial download outside update/: " + relative);
    else
      state.problems.push_back("stray file in the installation: " + relative);
  }
  return state;
}

// A folder's time changes when entries are created, renamed or removed in it, so differing stamps
// reveal such changes, but not a rewrite in place. Files at the top level contribute no folder.
// The sorted set fixes the order, so two stamps can be compared as strings; an unreadable folder
// gives "-;".
std::string ProductFolderStamp(const Sandbox& sandbox, const ReleaseSet& release) {
  std::set<std::string> folders;
  for (const auto& file : release.new_files) {
    const size_t slash = file.first.rfind('/');
    if (slash != std::string::npos) folders.insert(file.first.substr(0, slash));
  }
  std::string stamp;
  for (const std::string& folder : folders) {
    std::error_code error;
    const auto time = fs::last_write_time(sandbox.Inst(folder), error);
    stamp += error ? "-;" : std::to_string(time.time_since_epoch().count()) + ";";
  }
  return stamp;
}

// Tests presence only, not size or content; with no download names the answer is true.
bool DownloadsComplete(const Sandbox& sandbox, const ReleaseSet& release) {
  for (const std::string& name : release.download_names) {
    std::error_code error;
    if (!fs::is_regular_file(sandbox.Inst("update/" + name), error)) return false;
  }
  return true;
}

std::set<std::string> FilesOutside(const Sandbox& sandbox, const std::set<std::string>& skip) {
  std::set<std::string> files;
  std::error_code error;
  const fs::path root(sandbox.root());
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    const std::string relative = fs::relative(it->path(), root).string();
    // Paths are relative to the sandbox root, and a skipped folder drops its whole subtree.
    if (relative == "inst" || skip.count(relative)) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_directory()) files.insert(relative);
  }
  return files;
}

// An allowed entry excuses exactly one file path, whereas a skip entry may name a folder and hide
// everything below it.
std::vector<std::string> StrayOutside(const Sandbox& sandbox, const std::set<std::string>& allowed,
                                      const std::set<std::string>& skip) {
  std::vector<std::string> strays;
  for (const std::string& file : FilesOutside(sandbox, skip))
    if (!allowed.count(file)) strays.push_back("written outside the installation: " + file);
  return strays;
}

}  // namespace vela_faults
