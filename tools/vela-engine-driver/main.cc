// Runs one update of an installation the way a resumed updater copy does: fetch the update list,
// download and install on the worker thread, wait for the end.
//
//   vela-engine-driver --install DIR --list-url URL [--third-party DIR] [--started FILE]
//
// The installation's launcher is DIR/velalauncher.exe (it need not exist); settings.ini and
// client.ini beside it are read as the launcher reads them. --started names a file written once
// the worker runs. Exit code: 0 when the update completed, 1 when it failed, 2 on a usage error
// (as for every tool), 3 when there was nothing to fetch.
//
// With VELA_DRIVER_RECORD_ARGV set in its environment the program only writes its arguments
// (argv[0] first, one per line) to the file that variable names, and exits with 0: tests start
// it under another name to see the command line it was given (in UTF-8; on Windows split from the
// wide command line). VELA_DRIVER_RECORD_PROCESS names a file for what else it got: "cwd PATH",
// then "fd N TARGET" for each open descriptor; on Windows, where children inherit handles rather
// than descriptors, "handle N PATH" when the handle VELA_DRIVER_PROBE_HANDLE names is open here
// (PATH the file it is open on, "-" for other objects: the number may name another object).
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>
#include <curl/curl.h>
#include <json/json.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "common/tool_flags.h"
#include "kd_common/curl/service_environment.h"
#include "kd_common/os/arguments.h"
#include "kd_common/other/other.h"
#include "kd_common/text.h"
#include "launcher_core/launcher_core.h"

namespace {

constexpr const char* kRecordArgv = "VELA_DRIVER_RECORD_ARGV";
constexpr const char* kRecordProcess = "VELA_DRIVER_RECORD_PROCESS";
constexpr const char* kProbeHandle = "VELA_DRIVER_PROBE_HANDLE";
constexpr const char* kLauncherName = "velalauncher.exe";
constexpr int kNothingToFetchExit = 3;

constexpr const char kUsage[] =
    "usage: vela-engine-driver --install DIR --list-url URL [--third-party DIR]\n"
    "                          [--started FILE]\n"
    "       vela-engine-driver --help | --version\n"
    "Runs one update of the installation in DIR from the update list at URL, as a resumed\n"
    "updater copy does. Exit code: 0 completed, 1 failed, 2 usage error, 3 nothing to fetch.\n"
    "Options take their value as --name VALUE or --name=VALUE.\n";

struct Options {
  std::string install_dir;
  std::string list_url;
  std::string third_party_dir;
  std::string started_file;
};

// The host side of the engine: records each code as the launcher's core does.
class DriverEngine : public LauncherCoreWrapper {
 public:
  void OnProgress(int32_t code, int64_t, int64_t, int64_t) override {
    last_progress_code_ = code;
    if (code == PROGRESS_FAILED || code == PROGRESS_DONE) final_code_ = code;
  }
  void SetListUrl(const std::string& url) { update_list_url_ = url; }
  void WaitForWorker() {
    if (worker_) worker_->join();
  }
  int32_t final_code() const { return final_code_; }

 private:
  int32_t final_code_ = 0;
};

vela_tool::CommandLine ParseOptions(int argc, char** argv, Options& options,
                                    std::string& error) {
  vela_tool::FlagTable flags;
  flags["--install"] = {true, vela_tool::SetNonEmptyText(options.install_dir)};
  flags["--list-url"] = {true, vela_tool::SetNonEmptyText(options.list_url)};
  flags["--third-party"] = {true, vela_tool::SetText(options.third_party_dir)};
  flags["--started"] = {true, vela_tool::SetText(options.started_file)};
  const vela_tool::CommandLine parsed = vela_tool::ParseFlags(argc, argv, flags, error);
  if (parsed != vela_tool::CommandLine::kRun) return parsed;
  if (options.install_dir.empty() || options.list_url.empty()) {
    error = "--install and --list-url are required";
    return vela_tool::CommandLine::kBad;
  }
  return parsed;
}

int RecordArguments(const char* file, int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  std::vector<std::wstring> wide;
  if (kd_common::os::wide_command_line_arguments(&wide)) {
    arguments.clear();
    for (const std::wstring& argument : wide) arguments.push_back(kd_common::wide_to_utf8(argument));
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const std::string& argument : arguments) out << argument << '\n';
  return out ? 0 : 1;
}

#ifdef _WIN32
std::string OpenDescriptors() {
  const char* probe = std::getenv(kProbeHandle);
  if (probe == nullptr) return "";
  const auto handle = reinterpret_cast<HANDLE>(std::strtoull(probe, nullptr, 10));
  DWORD flags = 0;
  if (!GetHandleInformation(handle, &flags)) return "";
  wchar_t path[MAX_PATH * 2] = {};
  const DWORD length = GetFinalPathNameByHandleW(handle, path, MAX_PATH * 2, FILE_NAME_NORMALIZED);
  const bool named = length > 0 && length < MAX_PATH * 2;
  return "handle " + std::string(probe) + " " +
         (named ? kd_common::wide_to_utf8(std::wstring(path, length)) : "-") + "\n";
}
#else
// The listing's own descriptor (the one that reads /proc/self/fd) is left out.
std::string OpenDescriptors() {
  namespace fs = std::filesystem;
  std::string text;
  std::error_code error;
  for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error)) {
    const std::string target = fs::read_symlink(it->path(), error).string();
    if (target.size() >= 3 && target.compare(target.size() - 3, 3, "/fd") == 0) continue;
    text += "fd " + it->path().filename().string() + " " + target + "\n";
  }
  return text;
}
#endif

// The descriptors are listed before the record file is opened.
int RecordProcess(const char* file) {
  const std::string text =
      "cwd " + std::filesystem::current_path().generic_string() + "\n" + OpenDescriptors();
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  return out ? 0 : 1;
}

std::string StartDocument(const Options& options) {
  Json::Value doc(Json::objectValue);
  doc["version"] = 1820;
  doc["product_id"] = 3;
  doc["channel_id"] = 3;
  doc["product_type"] = "0";
  doc["base_channel"] = "360_4tarn";
  doc["tnlauncer_exe"] = kLauncherName;
  if (!options.third_party_dir.empty()) doc["third_party_path"] = options.third_party_dir;
  return Json::writeString(Json::StreamWriterBuilder(), doc);
}

}  // namespace

int main(int argc, char** argv) {
  const char* record_argv = std::getenv(kRecordArgv);
  const char* record_process = std::getenv(kRecordProcess);
  if (record_argv != nullptr || record_process != nullptr) {
    const int process_rc = record_process ? RecordProcess(record_process) : 0;
    const int argv_rc = record_argv ? RecordArguments(record_argv, argc, argv) : 0;
    return process_rc | argv_rc;
  }
  Options options;
  std::string error;
  const vela_tool::CommandLine parsed = ParseOptions(argc, argv, options, error);
  if (parsed != vela_tool::CommandLine::kRun) {
    return vela_tool::NonRunExit({"vela-engine-driver", VELA_TOOL_VERSION, kUsage}, parsed, error);
  }
  curl_global_init(CURL_GLOBAL_ALL);
  const std::wstring launcher =
      kd_common::ansi_to_wide(options.install_dir + "/" + kLauncherName);
  kd_common::ServiceEnvironment::Instance().Load("0", launcher);
  kd_common::other_helper::enable_file_log(true, launcher);

  DriverEngine engine;
  engine.InitConfig(StartDocument(options), launcher);
  engine.SetListUrl(options.list_url);
  if (!engine.StartUpdate()) return kNothingToFetchExit;
  if (!options.started_file.empty()) std::ofstream(options.started_file) << "started\n";
  engine.WaitForWorker();
  return engine.final_code() == LauncherCoreWrapper::PROGRESS_DONE ? 0 : 1;
}
