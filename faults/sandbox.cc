/*
 * Keeps one launcher installation and its processes inside a single root folder. Create writes the
 * files, UseService and SetEnvironment direct the next launch, and StartLauncher begins a new
 * record of pids. WaitQuiet and KillLaunchers add to that record, and CrashedLaunchers reads it to
 * tell a crash from a kill made here. Client starts are read back from a log file in the
 * installation.
 */
#include "sandbox.h"

#include <json/json.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "processes.h"

namespace vela_faults {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kLauncherNames = {"velalauncher.exe", "__update__.exe"};

// Closing before the state is tested makes a failure of the last flush, as on a full disk, count
// as a failed write.
bool WriteAll(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  return static_cast<bool>(out);
}

// A file that cannot be opened reads as an empty string, which ClientStarts takes as no starts.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The literal is split because E is a hex digit and would otherwise become part of the \x7f
// escape. Contents shorter than four bytes compare unequal.
bool IsElf(const std::string& bytes) { return bytes.compare(0, 4, "\x7f" "ELF") == 0; }

}  // namespace

bool Sandbox::Create(const std::string& root, const ReleaseSet& release) {
  root_ = root;
  std::error_code error;
  for (const char* folder : {"inst", "home", "run", "cwd", "tmp", "data-dirs", "config-dirs"})
    fs::create_directories(root_ + "/" + folder, error);
  // The XDG rules ask for a runtime folder that its owner alone can access.
  fs::permissions(root_ + "/run", fs::perms::owner_all, error);
  bool ok = true;
  for (const auto& file : release.old_files) {
    ok = WriteAll(Inst(file.first), file.second) && ok;
    // The release keeps bytes without file modes, so programs are recognised by their content and
    // made executable here.
    if (IsElf(file.second)) fs::permissions(Inst(file.first), fs::perms::owner_all, error);
  }
  // A first installation has no old files, yet something must be there to start.
  if (release.old_files.count("velalauncher.exe") == 0) {
    fs::copy_file(release.launcher_path, Inst("velalauncher.exe"),
                  fs::copy_options::overwrite_existing, error);
    ok = ok && !error;
  }
  // Test mode: the log is written in clear, so a run's log can be read as it is.
  return WriteAll(Inst("client.ini"), "[General]\nLaunchMode=1\n") && ok;
}

void Sandbox::Remove(bool keep_root) const {
  std::error_code error;
  if (!keep_root) {
    fs::remove_all(root_, error);
    return;
  }
  for (fs::directory_iterator it(root_, error), end; !error && it != end; it.increment(error))
    fs::remove_all(it->path(), error);
}

bool Sandbox::UseService(int port) const {
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  std::string settings = "[Service]\n";
  for (int i = 0; i < 5; ++i) settings += "ApiBase" + std::to_string(i) + "=" + base + "\n";
  settings += "TestApi1=" + base + "\nTestApi2=" + base + "\n";
  return WriteAll(Inst("settings.ini"), settings);
}

// Changes the environment of the calling process, which the launcher inherits, so the values stay
// until the next call.
void Sandbox::SetEnvironment(int dialog_answer) const {
  setenv("HOME", (root_ + "/home").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
  setenv("XDG_DATA_HOME", (root_ + "/home/.local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_ + "/home/.config").c_str(), 1);
  setenv("XDG_DATA_DIRS", (root_ + "/data-dirs").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (root_ + "/config-dirs").c_str(), 1);
  setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
  setenv("VELA_UI", "offscreen", 1);
  setenv("VELA_UI_DIALOG_ANSWER", std::to_string(dialog_answer).c_str(), 1);
  setenv("VELAGC_STAY_SECONDS", "20", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  // Whatever the calling shell had set is dropped, so that a run neither reaches a real desktop
  // nor depends on leftover settings.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("VELA_UI_SNAPSHOT_DIR");
  unsetenv("VELAGC_CHILDREN");
  unsetenv("VELAGC_KEEP_INVALID");
}

int Sandbox::StartLauncher() {
  seen_.clear();
  killed_.clear();
  std::error_code error;
  fs::create_directories(root_ + "/logs", error);
  started_ = Spawn({Inst("velalauncher.exe")}, root_ + "/cwd", root_ + "/logs/launcher.out");
  // Recorded at once, so that a launcher which dies before the first scan is still checked for a
  // crash.
  if (started_ > 0) seen_.push_back(static_cast<uint32_t>(started_));
  return started_;
}

std::vector<uint32_t> Sandbox::Launchers() const { return ProcessesBelow(Inst(), kLauncherNames); }

bool Sandbox::WaitQuiet(int timeout_ms) {
  // Time is counted in sleeps, not by a clock: 5000 ms are 1000 sleeps of 5 ms plus the time the
  // scans take. Zero still scans once.
  for (int waited = 0;; waited += 5) {
    ReapChildren();
    std::vector<uint32_t> running = Launchers();
    // The started child counts from the fork on, before its executable is the launcher's.
    if (started_ > 0 && ExitStatus(started_) < 0 &&
        std::find(running.begin(), running.end(), static_cast<uint32_t>(started_)) == running.end())
      running.push_back(static_cast<uint32_t>(started_));
    for (uint32_t pid : running)
      if (std::find(seen_.begin(), seen_.end(), pid) == seen_.end()) seen_.push_back(pid);
    if (running.empty()) return true;
    if (waited >= timeout_ms) return false;
    SleepMs(5);
  }
}

int Sandbox::KillLaunchers() {
  std::vector<uint32_t> running = Launchers();
  if (started_ > 0 && ExitStatus(started_) < 0 &&
      std::find(running.begin(), running.end(), static_cast<uint32_t>(started_)) == running.end())
    running.push_back(static_cast<uint32_t>(started_));
  for (uint32_t pid : running) {
    if (std::find(seen_.begin(), seen_.end(), pid) == seen_.end()) seen_.push_back(pid);
    // Noted so that CrashedLaunchers excuses the SIGKILL sent below.
    killed_.push_back(pid);
  }
  return KillAll(running);
}

std::vector<std::string> Sandbox::CrashedLaunchers() const {
  std::vector<std::string> crashed;
  for (uint32_t pid : seen_) {
    const int status = ExitStatus(static_cast<int>(pid));
    // 139 is reported as signal 11, while ordinary exit codes and negative values are passed over.
    // A SIGKILL (137) is excused just for pids that KillLaunchers signalled.
    if (status <= 128) continue;
    if (status == 128 + SIGKILL &&
        std::find(killed_.begin(), killed_.end(), pid) != killed_.end())
      continue;
    crashed.push_back("pid " + std::to_string(pid) + " ended by signal " +
                      std::to_string(status - 128));
  }
  return crashed;
}

int Sandbox::ClientStarts(bool* last_valid) const {
  std::istringstream lines(ReadAll(Inst("velagc_starts.log")));
  int count = 0;
  *last_valid = false;
  for (std::string line; std::getline(lines, line);) {
    Json::Value record;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(line);
    // Counted before parsing: a line that is not valid JSON is still a start, but an invalid one.
    ++count;
    *last_valid = Json::parseFromStream(builder, in, &record, &errors) &&
                  record["valid"].asBool();
  }
  return count;
}

// The empty name list takes in whatever runs from the sandbox. Up to 200 rounds, 10 ms apart, also
// catch processes started meanwhile. These kills are not noted in killed_, so ask CrashedLaunchers
// first.
void Sandbox::EndClients() const {
  for (int round = 0; round < 200; ++round) {
    ReapChildren();
    const std::vector<uint32_t> running = ProcessesBelow(root_, {});
    if (running.empty()) return;
    KillAll(running);
    SleepMs(10);
  }
}

}  // namespace vela_faults
