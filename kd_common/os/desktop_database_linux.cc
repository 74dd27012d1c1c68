// update-desktop-database as a bounded child: its output discarded, killed at the time limit.
#include "kd_common/os/desktop_database.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "kd_common/os/program_search.h"
#include "kd_common/os/spawn.h"

extern char** environ;

namespace kd_common {
namespace os {
namespace {

constexpr const char kTool[] = "update-desktop-database";
constexpr auto kPollInterval = std::chrono::milliseconds(5);

// Starts the tool with /dev/null for its output and no descriptor of ours; -1 when it cannot.
pid_t StartQuiet(const std::string& tool, const std::string& folder) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  int rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> argv = {const_cast<char*>(tool.c_str()), const_cast<char*>(folder.c_str()),
                             nullptr};
  pid_t child = -1;
  if (rc == 0 && posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0)
    child = -1;
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? child : -1;
}

}  // namespace

DatabaseRefresh refresh_desktop_database(const std::string& folder, uint32_t timeout_ms) {
  const std::string tool = find_program(kTool);
  if (tool.empty()) return DatabaseRefresh::kToolMissing;
  const pid_t child = StartQuiet(tool, folder);
  if (child < 0) return DatabaseRefresh::kFailed;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child)
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? DatabaseRefresh::kDone
                                                           : DatabaseRefresh::kFailed;
    if (done < 0 && errno != EINTR) return DatabaseRefresh::kFailed;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  // The tool replaces its cache file by a rename, so ending it leaves the old cache whole.
  kill(child, SIGKILL);
  reap_when_done(child);
  return DatabaseRefresh::kTimedOut;
}

const char* database_refresh_text(DatabaseRefresh result) {
  switch (result) {
    case DatabaseRefresh::kDone: return "done";
    case DatabaseRefresh::kToolMissing: return "tool missing";
    case DatabaseRefresh::kFailed: return "failed";
    case DatabaseRefresh::kTimedOut: return "timed out";
  }
  return "failed";
}

}  // namespace os
}  // namespace kd_common
