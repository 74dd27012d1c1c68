/*
 * Starts programs with fork and execv, collects their exit statuses in one table for the whole
 * process, and finds or kills processes by the path of their executable. Spawn hands out a pid;
 * ReapChildren moves the status of each ended child into the table, where ExitStatus and WaitExit
 * look it up, and RunCommand joins these steps into one call. Orphans adopted after
 * BecomeSubreaper are reaped the same way. A waitpid elsewhere in the program would take statuses
 * that this table then never sees.
 */
#include "processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "kd_common/os/process.h"

namespace vela_faults {
namespace {

// Exit statuses of reaped children by pid; the runner is single-threaded.
std::map<int, int>& Statuses() {
  static std::map<int, int> statuses;
  return statuses;
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool NameMatches(const std::string& exe, const std::vector<std::string>& names) {
  if (names.empty()) return true;
  const std::string name = FileNameOf(exe);
  for (const std::string& wanted : names)
    if (name == wanted) return true;
  return false;
}

bool IsBelow(const std::string& path, const std::string& folder) {
  // The closing slash keeps a sibling with a longer name out: /tmp/run1 must not match
  // /tmp/run10/a. The folder must not be empty, since back() needs a character.
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void BecomeSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

int Spawn(const std::vector<std::string>& argv, const std::string& cwd,
          const std::string& out_file) {
  if (argv.empty()) return -1;
  // The pointers refer to the strings in argv, which outlive the call, and the list is built
  // before the fork so the child need not allocate memory. execv needs the null pointer at the
  // end.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // In a group of its own the child does not get the Ctrl-C typed at the runner's terminal.
    setpgid(0, 0);
    // The descriptor itself closes at exec, but the copies made by dup2 do not inherit O_CLOEXEC
    // and stay open as output and error.
    const int out = open(out_file.empty() ? "/dev/null" : out_file.c_str(),
                         O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in >= 0) dup2(in, STDIN_FILENO);
    // A failure here shows up as exit status 126, and a failed execv as 127; Spawn has returned a
    // pid by then. _exit leaves alone the output buffers copied from the parent, which exit would
    // write a second time.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void ReapChildren() {
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    // 0 means children are still running and -1 that none are left; both end the loop.
    if (pid <= 0) return;
    if (WIFEXITED(status)) Statuses()[pid] = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) Statuses()[pid] = 128 + WTERMSIG(status);
  }
}

int ExitStatus(int pid) {
  ReapChildren();
  const auto found = Statuses().find(pid);
  return found == Statuses().end() ? -1 : found->second;
}

int WaitExit(int pid, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The status is read before the clock, so even a timeout of 0 checks once. Real statuses are 0
    // or more, which leaves the negative values free for "still running" and "timed out".
    const int status = ExitStatus(pid);
    if (status >= 0) return status;
    if (std::chrono::steady_clock::now() > deadline) return -2;
    SleepMs(5);
  }
}

int RunCommand(const std::vector<std::string>& argv, int timeout_ms, std::string* output) {
  // Output goes through a file because a child that fills a pipe nobody reads would block until
  // the time-out.
  char name[] = "/tmp/vela-faults-cmd-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return -1;
  close(fd);
  const int pid = Spawn(argv, std::string(), name);
  int status = pid > 0 ? WaitExit(pid, timeout_ms) : -1;
  // The second wait reaps the killed child; status stays -2, so the caller still sees a time-out.
  if (status == -2) {
    kill(pid, SIGKILL);
    WaitExit(pid, 5000);
  }
  if (output) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    *output = text.str();
  }
  unlink(name);
  return status;
}

std::vector<uint32_t> ProcessesBelow(const std::string& folder,
                                     const std::vector<std::string>& names) {
  std::vector<kd_common::os::ProcessEntry> found;
  kd_common::os::list_processes(&found, [&](const std::string& exe) {
    return IsBelow(exe, folder) && NameMatches(exe, names);
  });
  std::vector<uint32_t> pids;
  for (const auto& entry : found) pids.push_back(entry.pid);
  return pids;
}

std::vector<uint32_t> ProcessesElsewhere(const std::string& folder,
                                         const std::vector<std::string>& names) {
  std::vector<kd_common::os::ProcessEntry> found;
  kd_common::os::list_processes(&found, [&](const std::string& exe) {
    return !IsBelow(exe, folder) && NameMatches(exe, names);
  });
  std::vector<uint32_t> pids;
  for (const auto& entry : found) pids.push_back(entry.pid);
  return pids;
}

int KillAll(const std::vector<uint32_t>& pids) {
  int killed = 0;
  for (uint32_t pid : pids)
    if (kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++killed;
  return killed;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int64_t FreeBytes(const std::string& path) {
  struct statvfs info;
  if (statvfs(path.c_str(), &info) != 0) return -1;
  // f_bavail leaves out the blocks reserved for root and is counted in units of f_frsize: 1000
  // blocks of 4096 bytes give 4096000.
  return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

}  // namespace vela_faults
