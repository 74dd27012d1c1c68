// An installation of the real launcher in a temp folder: velalauncher.exe and the client
// stand-in velagc.exe copied from the build, settings pointing at the service stand-in, a home
// of its own (HOME and every XDG folder), and helpers to run the launcher and read what it left.
//
// The launcher looks at processes by name across the whole machine ("velagc.exe",
// "__update__.exe"), so every test of this kind holds one machine-wide lock while it runs.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kd_common/build_settings.h"
#include "kd_common/md5.h"
#include "kd_common/os/instance_lock.h"
#include "kd_common/os/local_time.h"
#include "kd_common/os/process.h"
#include "kd_common/os/spawn.h"
#include "support/channel_answer.h"
#include "support/engine_fixture.h"
#include "support/servers.h"

namespace vela_test {

// The Windows build's bin folder when the roads run against it under Wine
// (scripts/win32/test.sh sets VELA_WIN32_BIN_DIR), else null: the Linux build.
inline const char* Win32BinDir() {
  const char* dir = std::getenv("VELA_WIN32_BIN_DIR");
  return dir && *dir ? dir : nullptr;
}
// The folder the installation's programs come from.
inline std::string ProductBinDir() {
  return Win32BinDir() ? std::string(Win32BinDir()) : std::string(VELA_BIN_DIR);
}
// For a test whose subject exists only in the Linux build (argv[0] set apart from the program,
// XDG desktop entries, Linux process groups): skips it when the roads run the Windows build.
#define VELA_LINUX_BUILD_ONLY(reason)                                   \
  do {                                                                  \
    if (::vela_test::Win32BinDir()) GTEST_SKIP() << "Linux build only: " << (reason); \
  } while (0)

// What the client stand-in recorded for one start.
struct ClientStart {
  uint32_t pid = 0;
  std::vector<std::string> argv;
  std::string data;
  bool valid = false;
  std::vector<uint32_t> children;
  int64_t session = -1;  // the session and process group it ran in (-1: not recorded)
  int64_t group = -1;
};

// Polls until the condition holds or `seconds` have passed; returns the condition.
template <typename Condition>
inline bool WaitUntil(Condition condition, int seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The launch token the client expects today.
inline std::string TodaysToken() {
  const kd_common::os::LocalTime now = kd_common::os::local_time_now();
  const std::string text = std::string(kd_common::build_settings::kTokenWord) + "_" +
                           std::to_string(now.year) + "_" + std::to_string(now.month) + "_" +
                           std::to_string(now.day);
  return kd_common::md5_text_hex(text.c_str());
}

// The version answer: a service version below the launcher's means nothing to update.
inline std::string VersionAnswer(int version, const std::string& list_url,
                                 const std::string& notes = "notes") {
  Json::Value data(Json::objectValue);
  data["version"] = version;
  data["metaXml"] = list_url;
  data["isUpdate"] = 1;
  data["content"] = notes;
  Json::Value root(Json::objectValue);
  root["code"] = 200;
  root["success"] = true;
  root["retData"] = data;
  return Json::writeString(Json::StreamWriterBuilder(), root);
}

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string lock =
        (std::filesystem::temp_directory_path() / "vela-launcher-process-tests.lock").string();
    ASSERT_TRUE(machine_lock_.Acquire(lock, true));
    namespace fs = std::filesystem;
    for (const char* folder : {"inst", "home", "run", "release", "data-dirs", "config-dirs"})
      fs::create_directories(temp_.Join(folder));
    fs::permissions(temp_.Join("run"), fs::perms::owner_all);
    SetEnv("HOME", temp_.Join("home"));
    SetEnv("XDG_RUNTIME_DIR", temp_.Join("run"));
    SetEnv("XDG_DATA_HOME", temp_.Join("home/.local/share"));
    SetEnv("XDG_CONFIG_HOME", temp_.Join("home/.config"));
    SetEnv("XDG_DATA_DIRS", temp_.Join("data-dirs"));
    SetEnv("XDG_CONFIG_DIRS", temp_.Join("config-dirs"));
    // The window draws offscreen and its failure dialog answers cancel, unless a test says so.
    SetEnv("VELA_UI", "offscreen");
    unsetenv("VELA_UI_DIALOG_ANSWER");
    unsetenv("VELA_UI_SNAPSHOT_DIR");
    // A client nobody ends goes away by itself.
    SetEnv("VELAGC_STAY_SECONDS", "60");
    unsetenv("VELAGC_CHILDREN");
    unsetenv("VELAGC_KEEP_INVALID");
    for (const char* exe : {"velalauncher.exe", "velagc.exe"})
      fs::copy_file(ProductBinDir() + "/" + exe, Inst(exe));
    WriteFile(Inst("client.ini"), "[General]\nLaunchMode=1\n");
    WriteFile(Release("version.json"), VersionAnswer(1000, ""));
    WriteFile(Release("channel.json"), ChannelAnswerJson({}));
    // The Wine prefix outlives the test: what an earlier test registered or left on the
    // desktop is taken away.
    if (Win32BinDir()) {
      // One session for the whole test (TearDown ends it): one that ends between two programs
      // can drop the second one's start.
      RunWineScript("wine-session.sh");
      RunWineScript("wine-run.sh", {"reg", "delete", "HKCR\\tarnlauncher", "/f"});
      std::error_code ignored;
      fs::remove_all(WineCommonDesktop(), ignored);
      fs::create_directories(WineCommonDesktop(), ignored);
    }
  }

  // Ends every process still running from this test's folder (clients, their children, copies),
  // wherever they were started from.
  void TearDown() override {
    // Under Wine the programs are Wine's processes; this test holds the machine lock, so the
    // whole Wine session is its own.
    if (Win32BinDir()) RunWineScript("wine-kill.sh");
    const std::string prefix = temp_.path() + "/";
    std::vector<kd_common::os::ProcessEntry> processes;
    kd_common::os::list_processes(&processes);
    for (const kd_common::os::ProcessEntry& process : processes)
      if (process.exe_path.compare(0, prefix.size(), prefix) == 0) EndProcess(process.pid);
    service_.Stop();
  }

  static void SetEnv(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
  }
  static void EndProcess(uint32_t pid) {
    if (!kd_common::os::process_is_running(pid)) return;
    kd_common::os::request_process_end(pid);
    WaitUntil([pid] { return !kd_common::os::process_is_running(pid); }, 5);
  }

  std::string Inst(const std::string& relative) const { return temp_.Join("inst/" + relative); }
  // Moves the installation into the test folder's `folder` (any bytes but "/" and NUL) and
  // leaves "inst" as a link to it, so Inst() still names its files while the launcher, which
  // learns its place from the system, sees only the real folder. Returns the real folder.
  std::string MoveInstallation(const std::string& folder) {
    std::filesystem::rename(temp_.Join("inst"), temp_.Join(folder));
    std::filesystem::create_directory_symlink(folder, temp_.Join("inst"));
    return temp_.Join(folder);
  }
  // A path as the launcher writes it in its log: under Wine the Windows form ("Z:\\tmp\\...").
  static std::string AsProductSees(const std::string& path) {
    if (!Win32BinDir()) return path;
    std::string windows = "Z:" + path;
    for (char& c : windows)
      if (c == '/') c = '\\';
    return windows;
  }
  std::string Release(const std::string& relative) const {
    return temp_.Join("release/" + relative);
  }
  std::string Home(const std::string& relative) const { return temp_.Join("home/" + relative); }
  std::string RequestLog() const { return temp_.Join("requests.log"); }

  // Points every API host of settings.ini at base ("http://127.0.0.1:PORT/").
  void UseApiBase(const std::string& base) {
    std::string settings = "[Service]\n";
    for (int i = 0; i < 5; ++i) settings += "ApiBase" + std::to_string(i) + "=" + base + "\n";
    settings += "TestApi1=" + base + "\nTestApi2=" + base + "\n";
    WriteFile(Inst("settings.ini"), settings);
  }

  // Starts the service stand-in on the release folder and points the launcher at it.
  void StartService(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--request-log", RequestLog()};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(service_.Start(temp_.Join("release"), args));
    UseApiBase(service_.http_base());
  }

  // Starts the installed launcher with argv (argv[0] as the process sees it; under Wine the
  // program's own path always comes first).
  int SpawnLauncher(const std::vector<std::string>& argv) {
    return SpawnProduct(Inst("velalauncher.exe"), argv);
  }
  // Starts a program of the installation the same way; the pid of the Linux process, which
  // under Wine is Wine's own and ends with the program.
  static int SpawnProduct(const std::string& path, const std::vector<std::string>& argv) {
    int error = 0;
    if (Win32BinDir()) {
      std::vector<std::string> wine = {WineScript("wine-run.sh"), path};
      if (!argv.empty()) wine.insert(wine.end(), argv.begin() + 1, argv.end());
      return kd_common::os::spawn_process_argv(wine[0], wine, std::string(), &error);
    }
    return kd_common::os::spawn_process_argv(path, argv, std::string(), &error);
  }
  static std::string WineScript(const char* name) {
    return std::string(VELA_SOURCE_DIR) + "/scripts/win32/" + name;
  }
  // Runs a script of scripts/win32 with arguments; its exit status.
  static int RunWineScript(const char* name, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {WineScript(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    int error = 0;
    const int pid = kd_common::os::spawn_process_argv(argv[0], argv, std::string(), &error);
    return pid > 0 ? kd_common::os::wait_process(pid) : -1;
  }

  // How many running processes carry the argument (under Wine, a Windows program's command
  // line is its Wine process's).
  static int CountRunningWithArgument(const std::string& wanted) {
    std::vector<kd_common::os::ProcessEntry> processes;
    kd_common::os::list_processes(&processes);
    int count = 0;
    for (const kd_common::os::ProcessEntry& process : processes) {
      std::vector<std::string> arguments;
      if (!kd_common::os::process_arguments(process.pid, &arguments)) continue;
      for (const std::string& argument : arguments) {
        if (argument.find(wanted) == std::string::npos) continue;
        ++count;
        break;
      }
    }
    return count;
  }

  // Whether the client of this start still runs. Under Wine the client is a Wine process, and
  // the Windows process id means nothing here: it is found by its data argument, which Wine
  // keeps as its command line.
  static bool ClientRunning(const ClientStart& client) {
    if (!Win32BinDir()) return kd_common::os::process_is_running(client.pid);
    return !client.argv.empty() && CountRunningWithArgument(client.argv.back()) > 0;
  }

  // The all-users desktop of the Wine prefix (scripts/win32/wine-env.sh).
  static std::string WinePrefix() {
    const char* prefix = std::getenv("WINEPREFIX");
    return prefix && *prefix ? std::string(prefix)
                             : std::string(VELA_SOURCE_DIR) + "/build-win32/wineprefix";
  }
  static std::string WineCommonDesktop() {
    return WinePrefix() + "/drive_c/users/Public/Desktop";
  }
  // Whether the desktop shortcut `name` starts the installed launcher: an XDG entry whose Exec
  // line names it on Linux; under Wine a shell link (.lnk) on the all-users desktop whose bytes
  // hold the launcher's Windows path (as ANSI or as UTF-16).
  bool ShortcutStartsLauncher(const std::string& name) const {
    if (!Win32BinDir())
      return ReadFile(Home("Desktop/" + name + ".desktop"))
                 .find("Exec=" + Inst("velalauncher.exe") + "\n") != std::string::npos;
    const std::string link = ReadFile(WineCommonDesktop() + "/" + name + ".lnk");
    const std::string target = AsProductSees(Inst("velalauncher.exe"));
    std::string utf16;
    for (char c : target) utf16 += std::string{c, '\0'};
    return link.find(target) != std::string::npos || link.find(utf16) != std::string::npos;
  }

  // Whether the "tarnlauncher" URL protocol is registered for this installation: the XDG
  // handler in the test's home on Linux, the key under the registry's class root under Wine.
  bool UrlProtocolRegistered() const {
    if (!Win32BinDir())
      return ReadFile(Home(".config/mimeapps.list")).find("x-scheme-handler/tarnlauncher=") !=
             std::string::npos;
    return RunWineScript("wine-run.sh",
                         {"reg", "query", "HKCR\\tarnlauncher\\shell\\open\\command"}) == 0;
  }
  // Runs it to its end: the exit status (128 + signal when a signal ended it).
  int RunLauncher(std::vector<std::string> argv = {}) {
    if (argv.empty()) argv = {Inst("velalauncher.exe")};
    const int pid = SpawnLauncher(argv);
    return pid > 0 ? kd_common::os::wait_process(pid) : -1;
  }

  std::vector<ClientStart> ClientStarts() const {
    std::vector<ClientStart> starts;
    std::istringstream lines(ReadFile(Inst("velagc_starts.log")));
    for (std::string line; std::getline(lines, line);) {
      Json::Value record;
      std::istringstream(line) >> record;
      ClientStart start;
      start.pid = record["pid"].asUInt();
      for (const Json::Value& argument : record["argv"]) start.argv.push_back(argument.asString());
      start.data = record["data"].asString();
      start.valid = record["valid"].asBool();
      for (const Json::Value& child : record["children"]) start.children.push_back(child.asUInt());
      if (record.isMember("sid")) start.session = record["sid"].asInt64();
      if (record.isMember("pgid")) start.group = record["pgid"].asInt64();
      starts.push_back(start);
    }
    return starts;
  }
  // Waits until the client stand-in has recorded `count` starts.
  std::vector<ClientStart> WaitForClientStarts(size_t count) const {
    WaitUntil([&] { return ClientStarts().size() >= count; });
    return ClientStarts();
  }

  // Every line of every day file in pv_log (the launcher's and the updater copy's).
  std::string LogText() const {
    std::string text;
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(Inst("pv_log"), error)) return text;
    for (const auto& entry : fs::directory_iterator(Inst("pv_log")))
      text += ReadFile(entry.path().string());
    return text;
  }
  int LogCount(const std::string& text) const {
    std::istringstream lines(LogText());
    int count = 0;
    for (std::string line; std::getline(lines, line);)
      if (line.find(text) != std::string::npos) ++count;
    return count;
  }

  // Request-log lines (JSON) whose path is `path`.
  std::vector<Json::Value> Requests(const std::string& path) const {
    std::vector<Json::Value> found;
    std::istringstream lines(ReadFile(RequestLog()));
    for (std::string line; std::getline(lines, line);) {
      Json::Value request;
      std::istringstream(line) >> request;
      if (request["path"].asString() == path) found.push_back(request);
    }
    return found;
  }

  static constexpr const char* kVersionPath = "/qx-version/version/upgrade";
  static constexpr const char* kChannelPath =
      "/qx-assist/channelPackageConf/getChannelPackageConf";

  kd_common::os::FileLock machine_lock_;
  TempDir temp_;
  ServiceProcess service_;
};

}  // namespace vela_test
