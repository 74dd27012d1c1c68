// Processes through /proc and POSIX signals and spawning.
#include "kd_common/os/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "kd_common/os/spawn.h"

extern char** environ;

namespace kd_common {
namespace os {

namespace {

constexpr const char kDeletedMark[] = " (deleted)";
constexpr int kArgumentAttempts = 20;

std::string proc_path(uint32_t pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

bool read_small_file(const std::string& path, std::string* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n > 0) {
      out->append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(fd);
      return n == 0;
    }
  }
}

// State letter and parent id from /proc/<pid>/stat. The command name in parentheses may hold
// blanks and ")" itself, so the fields are counted from its last ")".
bool read_stat(uint32_t pid, char* state, uint32_t* parent) {
  std::string stat;
  if (!read_small_file(proc_path(pid, "stat"), &stat)) return false;
  const size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return false;
  char state_letter = 0;
  unsigned long parent_id = 0;
  if (std::sscanf(stat.c_str() + close_paren + 1, " %c %lu", &state_letter, &parent_id) != 2)
    return false;
  *state = state_letter;
  *parent = static_cast<uint32_t>(parent_id);
  return true;
}

// The exe link's target without the mark of a replaced or removed executable: 0, or the
// error of reading the link (ENOENT: the process has no executable or is gone).
int read_exe_link(uint32_t pid, std::string* path) {
  path->clear();
  if (pid == 0) return ENOENT;
  char target[4096];
  const ssize_t n = readlink(proc_path(pid, "exe").c_str(), target, sizeof(target) - 1);
  if (n <= 0) return n < 0 ? errno : ENOENT;
  path->assign(target, static_cast<size_t>(n));
  const size_t mark_length = sizeof(kDeletedMark) - 1;
  if (path->size() > mark_length &&
      path->compare(path->size() - mark_length, mark_length, kDeletedMark) == 0)
    path->resize(path->size() - mark_length);
  return 0;
}

bool parse_pid(const char* name, uint32_t* pid) {
  if (*name == '\0') return false;
  uint64_t value = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > UINT32_MAX) return false;
  }
  *pid = static_cast<uint32_t>(value);
  return value != 0;
}

bool wait_for_exit(pid_t pid, uint32_t timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

bool list_processes(std::vector<ProcessEntry>* out) { return list_processes(out, nullptr); }

bool list_processes(std::vector<ProcessEntry>* out,
                    const std::function<bool(const std::string& exe_path)>& keep) {
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return false;
  std::vector<uint32_t> pids;
  while (const dirent* entry = readdir(dir)) {
    uint32_t pid = 0;
    if (parse_pid(entry->d_name, &pid)) pids.push_back(pid);
  }
  closedir(dir);
  std::sort(pids.begin(), pids.end());
  for (const uint32_t pid : pids) {
    ProcessEntry process;
    process.pid = pid;
    // Zombies and kernel threads have no executable (ENOENT), and neither has a process that
    // ended since the listing: none of them is a running program. Another user's process
    // (EACCES) is listed without its executable.
    if (read_exe_link(pid, &process.exe_path) == ENOENT) continue;
    if (keep && !keep(process.exe_path)) continue;
    char state = 0;
    if (!read_stat(pid, &state, &process.parent_pid) || state == 'Z' || state == 'X') continue;
    out->push_back(std::move(process));
  }
  return true;
}

int64_t process_parent_id(uint32_t pid) {
  char state = 0;
  uint32_t parent = 0;
  if (pid == 0 || !read_stat(pid, &state, &parent) || state == 'Z' || state == 'X') return -1;
  return parent;
}

std::string process_exe_path(uint32_t pid) {
  std::string path;
  read_exe_link(pid, &path);
  return path;
}

bool process_arguments(uint32_t pid, std::vector<std::string>* out) {
  std::string raw;
  if (pid == 0 || !read_small_file(proc_path(pid, "cmdline"), &raw)) return false;
  // A process caught between its exec and the setup of its new arguments shows none for a
  // moment; give it that moment rather than read a start as one without arguments.
  for (int attempt = 0; raw.empty() && attempt < kArgumentAttempts && process_is_running(pid);
       ++attempt) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    if (!read_small_file(proc_path(pid, "cmdline"), &raw)) return false;
  }
  out->clear();
  // Arguments end with a zero byte each; a process that rewrote its arguments may lack the last.
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    out->push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

bool process_is_running(uint32_t pid) { return process_parent_id(pid) >= 0; }

int64_t process_session_id(uint32_t pid) {
  if (pid == 0 || pid > INT32_MAX) return -1;
  const pid_t session = getsid(static_cast<pid_t>(pid));
  return session < 0 ? -1 : session;
}

int64_t process_group_id(uint32_t pid) {
  if (pid == 0 || pid > INT32_MAX) return -1;
  const pid_t group = getpgid(static_cast<pid_t>(pid));
  return group < 0 ? -1 : group;
}

bool process_can_signal(uint32_t pid) {
  return pid != 0 && pid <= INT32_MAX && kill(static_cast<pid_t>(pid), 0) == 0;
}

bool kill_process(uint32_t pid) {
  return pid != 0 && pid <= INT32_MAX && kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

bool request_process_end(uint32_t pid) {
  return pid != 0 && pid <= INT32_MAX && kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

uint32_t current_process_id() { return static_cast<uint32_t>(getpid()); }

size_t run_and_capture(const std::vector<std::string>& argv, const std::string& working_dir,
                       uint32_t timeout_ms, char* buffer, size_t size) {
  if (argv.empty() || argv[0].empty() || buffer == nullptr || size == 0) return 0;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return 0;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return 0;
  }

  size_t got = 0;
  if (wait_for_exit(child, timeout_ms)) {
    int waiting = 0;
    if (ioctl(pipe_fds[0], FIONREAD, &waiting) == 0 && waiting > 0) {
      const size_t want = std::min(size, static_cast<size_t>(waiting));
      ssize_t n;
      do {
        n = read(pipe_fds[0], buffer, want);
      } while (n < 0 && errno == EINTR);
      if (n > 0) got = static_cast<size_t>(n);
    }
  } else {
    reap_when_done(child);  // left running, but collected when it ends
  }
  close(pipe_fds[0]);
  return got;
}

void end_process_now(int code) { _exit(code); }

}  // namespace os
}  // namespace kd_common
