// Xvfb and xsettingsd as children of the test, started with posix_spawn.
#include "tests/support/xvfb_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

// Runs child programs against a private X display and gives each wait a time limit. Xvfb starts
// first and reports its display number through a pipe; that number becomes the DISPLAY of
// xsettingsd and of the tools run later. All children go through Spawn, pipes are drained by
// ReadSome against a deadline, and WaitBounded reaps. The session keeps process ids, the settings
// pipe and the temp folder as members, so its destructor can clean up after a start that stopped
// halfway.
extern char** environ;

namespace vela_test {
namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kRunTimeoutMs = 30000;
constexpr size_t kMaxOutputBytes = 64 * 1024 * 1024;
// Xvfb writes its display number to this descriptor when it accepts connections.
constexpr int kDisplayFd = 3;

// Taken from the steady clock, so a change of the system time can't stretch or shorten a deadline.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The caller's environment with DISPLAY replaced (display empty: unchanged).
std::vector<std::string> EnvironmentWith(const std::string& display) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    // The compared 8 characters include the equals sign, so a variable whose name merely begins
    // with DISPLAY is kept.
    if (!display.empty() && strncmp(*entry, "DISPLAY=", 8) == 0) continue;
    env.push_back(*entry);
  }
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  return env;
}

// The result borrows the strings' buffers: the vector passed in must outlive it and stay
// unchanged. The closing null marks the end of the list for posix_spawnp.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Starts argv[0] from PATH. stdout_fd / stderr_fd (when >= 0) become the child's standard
// output / error, extra_fd (when >= 0) its descriptor 3; every other descriptor above 2 closes.
int Spawn(const std::vector<std::string>& argv, const std::string& display, int stdout_fd,
          int stderr_fd, int extra_fd) {
  if (argv.empty()) return -1;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  int rc = 0;
  if (stdout_fd >= 0) rc = posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  if (rc == 0 && stderr_fd >= 0) rc = posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
  if (rc == 0 && extra_fd >= 0) rc = posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
  // Must come after the dup2 actions, since it closes the descriptors they copy from. With
  // extra_fd given it starts at 4, so that the child keeps descriptor 3.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, extra_fd >= 0 ? 4 : 3);
  std::vector<std::string> env = EnvironmentWith(display);
  std::vector<char*> args = Pointers(argv), envp = Pointers(env);
  pid_t pid = -1;
  if (rc == 0)
    rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Reads what fd has until its end or the deadline; false at the deadline.
bool ReadSome(int fd, int64_t deadline_ms, std::string* into, bool* ended) {
  int64_t left = deadline_ms - NowMs();
  if (left <= 0) return false;
  pollfd entry{fd, POLLIN, 0};
  int ready = poll(&entry, 1, static_cast<int>(left));
  // An interrupted call counts as progress without data; the caller loops and the time left is
  // computed afresh.
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  char buffer[4096];
  ssize_t got = read(fd, buffer, sizeof(buffer));
  if (got < 0 && errno == EINTR) return true;
  if (got <= 0) {
    *ended = true;
    return true;
  }
  // Past the limit the bytes are still read but dropped, so a talkative child doesn't block on a
  // full pipe.
  if (into->size() < kMaxOutputBytes) into->append(buffer, static_cast<size_t>(got));
  return true;
}

// Exit code, 128 + signal, or -1; the child is killed when it outlives timeout_ms.
int WaitBounded(int pid, int timeout_ms) {
  int64_t deadline = NowMs() + timeout_ms;
  int status = 0;
  for (;;) {
    // Polls without blocking, so the deadline can be checked between tries. A child killed at the
    // deadline yields 128 + 9 = 137.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return -1;
    if (NowMs() > deadline) {
      kill(pid, SIGKILL);
      if (waitpid(pid, &status, 0) != pid) return -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void Stop(int* pid) {
  // Guards kill as well: a pid of 0 or -1 would signal a whole group of processes instead of one
  // child.
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  WaitBounded(*pid, 5000);
  *pid = -1;
}

int RunProgram(const std::vector<std::string>& argv, const std::string& display,
               std::string* output) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  int pid = Spawn(argv, display, pipe_fds[1], -1, -1);
  // The parent's copy of the write end has to go, or the read below would never see the end of the
  // output.
  close(pipe_fds[1]);
  std::string collected;
  bool ended = false;
  int64_t deadline = NowMs() + kRunTimeoutMs;
  while (pid > 0 && !ended && ReadSome(pipe_fds[0], deadline, &collected, &ended)) {
  }
  close(pipe_fds[0]);
  if (output) *output = std::move(collected);
  return pid > 0 ? WaitBounded(pid, 1000) : -1;
}

}  // namespace

XvfbSession::XvfbSession(int width, int height, int dpi) {
  ok_ = StartXvfb(width, height) && (dpi <= 0 || StartSettings(dpi));
}

XvfbSession::~XvfbSession() {
  // xsettingsd is a client of the X server, so it ends first. Its pipe stays open until then, so
  // it can still write messages while shutting down.
  Stop(&settings_pid_);
  if (settings_stderr_ >= 0) close(settings_stderr_);
  Stop(&xvfb_pid_);
  if (!folder_.empty()) {
    // rmdir removes only an empty folder, so the file goes first.
    unlink((folder_ + "/xsettingsd.conf").c_str());
    rmdir(folder_.c_str());
  }
}

bool XvfbSession::StartXvfb(int width, int height) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return false;
  }
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  xvfb_pid_ = Spawn({"Xvfb", "-displayfd", std::to_string(kDisplayFd), "-screen", "0", screen,
                     "-nolisten", "tcp", "-noreset"},
                    std::string(), -1, -1, pipe_fds[1]);
  close(pipe_fds[1]);
  std::string number;
  bool ended = false;
  int64_t deadline = NowMs() + kStartTimeoutMs;
  // Stops at the first line feed, because Xvfb keeps running; "99\n" gives the display ":99". If
  // Xvfb exits early, the pipe ends and no line feed is found.
  while (xvfb_pid_ > 0 && !ended && number.find('\n') == std::string::npos &&
         ReadSome(pipe_fds[0], deadline, &number, &ended)) {
  }
  close(pipe_fds[0]);
  size_t end = number.find('\n');
  if (xvfb_pid_ <= 0 || end == std::string::npos || end == 0) {
    error_ = "Xvfb did not start";
    return false;
  }
  display_ = ":" + number.substr(0, end);
  return true;
}

bool XvfbSession::WriteSettings(int dpi) {
  std::string path = folder_ + "/xsettingsd.conf";
  // Xft/DPI is expressed in 1024ths: 96 becomes 98304.
  std::string text = "Xft/DPI " + std::to_string(dpi * 1024) + "\n";
  FILE* file = fopen(path.c_str(), "w");
  if (!file) return false;
  bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose comes first so the file is closed even after a short write, and its result counts
  // because buffered text may only reach the disk here.
  return fclose(file) == 0 && written;
}

bool XvfbSession::StartSettings(int dpi) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vela_xsettings_XXXXXX";
  // mkdtemp fills in the X's in place, so pattern then holds the real path.
  if (!mkdtemp(pattern.data())) {
    error_ = "no temp folder";
    return false;
  }
  folder_ = pattern;
  if (!WriteSettings(dpi)) {
    error_ = "cannot write the xsettingsd file";
    return false;
  }
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  settings_pid_ =
      Spawn({"xsettingsd", "-c", folder_ + "/xsettingsd.conf"}, display_, -1, pipe_fds[1], -1);
  close(pipe_fds[1]);
  settings_stderr_ = pipe_fds[0];
  if (settings_pid_ <= 0 || !AwaitSettingsLine("Took ownership")) {
    error_ = "xsettingsd did not start: " + settings_output_;
    return false;
  }
  return true;
}

bool XvfbSession::SetDpi(int dpi) {
  if (settings_pid_ <= 0 || !WriteSettings(dpi)) return false;
  // Cleared before the signal, so that a "Loaded" from an earlier reload can't pass for this one's
  // confirmation.
  settings_output_.clear();
  kill(settings_pid_, SIGHUP);
  return AwaitSettingsLine("Loaded");
}

bool XvfbSession::AwaitSettingsLine(const char* text) {
  int64_t deadline = NowMs() + kStartTimeoutMs;
  bool ended = false;
  // Searches everything gathered so far, as the text may arrive split over several reads; the last
  // bytes before the end are still searched.
  while (settings_output_.find(text) == std::string::npos) {
    if (ended || !ReadSome(settings_stderr_, deadline, &settings_output_, &ended)) return false;
  }
  return true;
}

int XvfbSession::Run(const std::vector<std::string>& argv, std::string* output) const {
  return RunProgram(argv, display_, output);
}

int RunWithDisplay(const std::vector<std::string>& argv, std::string* output) {
  // The empty display leaves the inherited DISPLAY as it is.
  return RunProgram(argv, std::string(), output);
}

}  // namespace vela_test
