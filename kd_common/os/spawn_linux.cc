// Process start through posix_spawn, the detached removal and reaping.
#include "kd_common/os/spawn.h"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "kd_common/command_line.h"
#include "kd_common/text.h"

extern char** environ;

namespace kd_common {
namespace os {
namespace {

// rm is given the path as its own argument, so no character of it is ever interpreted.
constexpr const char* kRemoveTool = "/bin/rm";

// Owns the posix_spawn attribute and file-action objects for one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    attr_ok_ = posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok_) posix_spawnattr_destroy(&attr_);
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard streams stay; every other descriptor is closed in the child, whether or not its
  // owner remembered close-on-exec. Signals start from their defaults, nothing blocked.
  int Prepare(const std::string& working_dir, bool new_session) {
    if (!attr_ok_ || !actions_ok_) return ENOMEM;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (new_session) flags |= POSIX_SPAWN_SETSID;
    int rc = posix_spawnattr_setflags(&attr_, flags);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr_, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr_, &all);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    if (rc == 0 && !working_dir.empty())
      rc = posix_spawn_file_actions_addchdir_np(&actions_, working_dir.c_str());
    return rc;
  }

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

int Spawn(const std::string& application, const std::vector<std::string>& args,
          const std::string& working_dir, bool new_session, int* error) {
  if (error) *error = 0;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  SpawnSetup setup;
  int rc = setup.Prepare(working_dir, new_session);
  pid_t pid = -1;
  if (rc == 0)
    rc = posix_spawn(&pid, application.c_str(), setup.actions(), setup.attr(), argv.data(),
                     environ);
  if (rc != 0) {
    if (error) *error = rc;
    return -1;
  }
  return static_cast<int>(pid);
}

}  // namespace

int spawn_process_argv(const std::string& application, const std::vector<std::string>& argv,
                       const std::string& working_dir, int* error) {
  std::vector<std::string> args = argv;
  if (args.empty()) args.push_back(application);
  return Spawn(application, args, working_dir, false, error);
}

int spawn_process(const std::string& application, const std::wstring& command_line,
                  const std::string& working_dir, int* error) {
  std::vector<std::string> args;
  for (const std::wstring& element : split_command_line(command_line))
    args.push_back(wide_to_ansi(element));
  if (args.empty()) args.push_back(application);
  // The client and the updater copy are programs in their own right: a new session keeps the
  // starter's terminal (its Ctrl-C, its hang-up) and process group away from them.
  return Spawn(application, args, working_dir, true, error);
}

bool remove_file_detached(const std::string& path) {
  const std::vector<std::string> args = {"rm", "-f", "--", path};
  const int pid = Spawn(kRemoveTool, args, std::string(), true, nullptr);
  if (pid < 0) return false;
  reap_when_done(pid);
  return true;
}

void reap_when_done(int pid) {
  try {
    std::thread([pid] { wait_process(pid); }).detach();
  } catch (...) {
    // No thread to spare: the child stays a zombie until this process ends.
  }
}

int wait_process(int pid) {
  int status = 0;
  pid_t rc;
  do {
    rc = waitpid(pid, &status, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace os
}  // namespace kd_common
