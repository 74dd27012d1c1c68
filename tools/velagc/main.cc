// The main-client stand-in. A start with a valid "--data=" argument is recorded and the process
// stays up, like the client, until SIGTERM or VELAGC_STAY_SECONDS; any other start is recorded
// as invalid and ends with exit code 2 (VELAGC_KEEP_INVALID=1 keeps it running instead, as a
// stray client). VELAGC_CHILDREN=N starts N child processes of the same executable, which stay
// until they are told to end. A lone --help or --version is answered like any tool's, not
// recorded: the launcher never starts the client that way.
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client_data.h"
#include "common/tool_flags.h"
#include "kd_common/curl/service_environment.h"
#include "kd_common/file_helper.h"
#include "kd_common/os/environment.h"
#include "kd_common/os/paths.h"
#include "kd_common/os/process.h"
#include "kd_common/os/spawn.h"
#include "kd_common/text.h"
#include "start_record.h"

namespace {

constexpr const char kDataPrefix[] = "--data=";
constexpr const char kChildMark[] = "VELAGC_CHILD";
constexpr int kInvalidExit = 2;

constexpr const char kUsage[] =
    "usage: velagc.exe --data=CLIENT_DATA\n"
    "       velagc.exe --help | --version\n"
    "The main-client stand-in: records how it was started in velagc_starts.log beside\n"
    "itself and, with valid client data, stays running until SIGTERM\n"
    "(VELAGC_STAY_SECONDS, VELAGC_KEEP_INVALID, VELAGC_CHILDREN: see README.md).\n"
    "Any other start is recorded as invalid and ends with exit code 2.\n";

// --help or --version as the only argument; kRun for anything else, which is a start to record.
vela_tool::CommandLine ToolQuery(int argc, char** argv) {
  if (argc != 2) return vela_tool::CommandLine::kRun;
  const std::string word = argv[1];
  if (word == "--help" || word == "-h") return vela_tool::CommandLine::kHelp;
  if (word == "--version") return vela_tool::CommandLine::kVersion;
  return vela_tool::CommandLine::kRun;
}

volatile std::sig_atomic_t g_stop = 0;

void on_terminate(int) { g_stop = 1; }

long env_number(const char* name, long fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  char* end = nullptr;
  const long number = std::strtol(value, &end, 10);
  return end != nullptr && *end == '\0' && number >= 0 ? number : fallback;
}

// Sleeps until SIGTERM or, when VELAGC_STAY_SECONDS is set, until that time has passed.
void stay() {
  const long seconds = env_number("VELAGC_STAY_SECONDS", -1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!g_stop && (seconds < 0 || std::chrono::steady_clock::now() < deadline))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::vector<int> start_children(const std::vector<std::string>& argv) {
  std::vector<int> children;
  const long count = env_number("VELAGC_CHILDREN", 0);
  if (count <= 0) return children;
  // Children inherit our environment; the mark makes them stay without recording.
  kd_common::os::set_environment_variable(kChildMark, "1");
  const std::string self = kd_common::os::executable_path();
  for (long i = 0; i < count; ++i) {
    int error = 0;
    const int pid = kd_common::os::spawn_process_argv(self, argv, std::string(), &error);
    if (pid > 0) children.push_back(pid);
  }
  kd_common::os::unset_environment_variable(kChildMark);
  return children;
}

}  // namespace

int main(int argc, char** argv) {
  const vela_tool::CommandLine query = ToolQuery(argc, argv);
  if (query != vela_tool::CommandLine::kRun) {
    return vela_tool::NonRunExit({"velagc.exe", VELA_TOOL_VERSION, kUsage}, query, "");
  }
  std::setlocale(LC_CTYPE, "");
  std::signal(SIGTERM, on_terminate);
  std::vector<std::string> arguments(argv, argv + argc);
  if (std::getenv(kChildMark) != nullptr) {
    stay();
    return 0;
  }

  // settings.ini beside the executable may override the data key and the token word.
  kd_common::ServiceEnvironment& settings = kd_common::ServiceEnvironment::Instance();
  settings.Load("0");

  velagc::StartRecord record;
  record.pid = kd_common::os::current_process_id();
  record.session = kd_common::os::process_session_id(record.pid);
  record.group = kd_common::os::process_group_id(record.pid);
  record.argv = arguments;
  record.reason = "no --data= argument";
  for (const std::string& argument : arguments) {
    if (argument.compare(0, sizeof(kDataPrefix) - 1, kDataPrefix) != 0) continue;
    const velagc::ClientDataCheck check = velagc::check_client_data(
        argument.substr(sizeof(kDataPrefix) - 1), settings.data_key(), settings.token_word());
    record.data = check.data;
    record.valid = check.valid;
    record.reason = check.reason;
    break;
  }
  const bool keep_running = record.valid || env_number("VELAGC_KEEP_INVALID", 0) == 1;
  if (keep_running) record.children = start_children(arguments);

  const std::string log_path =
      kd_common::wide_to_ansi(kd_common::get_install_dir()) + "/velagc_starts.log";
  velagc::append_start_record(log_path, record);
  if (!keep_running) return kInvalidExit;

  stay();
  for (const int child : record.children) {
    kd_common::os::request_process_end(static_cast<uint32_t>(child));
    kd_common::os::wait_process(child);
  }
  return 0;
}
