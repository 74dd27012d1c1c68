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
inline std::string VersionAnswer(int version, const std::string& list_url) {
  Json::Value data(Json::objectValue);
  data["version"] = version;
  data["metaXml"] = list_url;
  data["isUpdate"] = 1;
  data["content"] = "notes";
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
      fs::copy_file(std::string(VELA_BIN_DIR) + "/" + exe, Inst(exe));
    WriteFile(Inst("client.ini"), "[General]\nLaunchMode=1\n");
    WriteFile(Release("version.json"), VersionAnswer(1000, ""));
    WriteFile(Release("channel.json"), ChannelAnswerJson({}));
  }

  // Ends every process still running from this test's folder (clients, their children, copies),
  // wherever they were started from.
  void TearDown() override {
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

  // Starts the installed launcher with argv (argv[0] as the process sees it).
  int SpawnLauncher(const std::vector<std::string>& argv) {
    int error = 0;
    return kd_common::os::spawn_process_argv(Inst("velalauncher.exe"), argv, std::string(),
                                             &error);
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
