/*
 * Runs helper programs as child processes and waits until the servers among them can be used. Each
 * child starts through Spawn; servers end through Terminate, while the RunProcess functions wait
 * for a normal end. ServiceProcess learns its ports from a line the child prints, whereas
 * NginxProcess picks a port, writes it into a config and connects until it answers. Both call Stop
 * before a new start and from the destructor, and hold -1 in pid_ when they own no child. TestCa
 * runs a chain of openssl commands with their output captured.
 */
#include "support/servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#ifndef VELA_BIN_DIR
#error "VELA_BIN_DIR must name the folder of the built executables"
#endif

namespace vela_test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(10);
constexpr const char* kNginx = "/usr/sbin/nginx";

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// Starts argv (PATH search when argv[0] has no slash). out_fd, when >= 0, becomes stdout (and
// stderr too with merge_stderr). The child is sent SIGTERM if the calling thread ends, so a
// crashed test leaves no server behind. Returns the pid, or -1 when exec failed.
pid_t Spawn(const std::vector<std::string>& argv, int out_fd, bool merge_stderr) {
  if (argv.empty()) return -1;
  // Built before the fork, so the child allocates nothing between fork and exec; the pointers
  // borrow argv's strings.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int report[2];
  // Close-on-exec makes this pipe tell the outcome: a successful exec closes the child's end and
  // the parent reads end of file, while a failed one sends errno through it.
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    return -1;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that ended before prctl took effect would never trigger the signal; a changed
    // parent pid reveals that case.
    if (getppid() != parent) _exit(127);
    if (out_fd >= 0) {
      dup2(out_fd, STDOUT_FILENO);
      if (merge_stderr) dup2(out_fd, STDERR_FILENO);
    }
    execvp(args[0], args.data());
    const int error = errno;
    ssize_t ignored = write(report[1], &error, sizeof(error));
    (void)ignored;
    _exit(127);
  }
  // With its own write end still open, the parent would never see end of file in the read below.
  close(report[1]);
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof(error));
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got > 0) {  // exec failed; the child reported why and ends
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The shell's convention: a child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// SIGTERM, then SIGKILL if the process has not ended within the stop timeout.
void Terminate(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto deadline = Clock::now() + kStopTimeout;
  while (Clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A true result has also reaped the child, so its pid must not be signalled or waited for
// afterwards.
bool HasExited(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == pid; }

bool PortAccepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

// Reads one line from fd within the deadline; false on time-out or end of file.
bool ReadLine(int fd, Clock::time_point deadline, std::string& line) {
  line.clear();
  while (Clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    // The cast to milliseconds rounds down, so one is added: with 0.4 ms left, poll waits 1 ms
    // instead of returning at once and spinning.
    const int ready = poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char c;
    const ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    // Text read before the end of file stays in line, so the caller can still print it.
    if (got <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
  return false;
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

std::string NginxConf(const std::string& prefix, const std::string& root, int port) {
  std::string conf;
  // In the foreground and without a master, the spawned pid is the serving process itself, so
  // signalling and reaping that pid ends the server.
  conf += "daemon off;\nmaster_process off;\nworker_processes 1;\n";
  conf += "pid " + Quoted(prefix + "/nginx.pid") + ";\n";
  conf += "error_log " + Quoted(prefix + "/error.log") + " warn;\n";
  conf += "events { worker_connections 64; }\n";
  conf += "http {\n";
  conf += "  access_log " + Quoted(prefix + "/access.log") + ";\n";
  // Puts nginx's working folders under the prefix instead of its built-in locations, which a
  // test's user may be unable to write to.
  for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    conf += std::string("  ") + kind + "_temp_path " + Quoted(prefix + "/" + kind) + ";\n";
  }
  conf += "  default_type application/octet-stream;\n";
  conf += "  server {\n";
  conf += "    listen 127.0.0.1:" + std::to_string(port) + ";\n";
  conf += "    server_name localhost;\n";
  conf += "    root " + Quoted(root) + ";\n";
  conf += "  }\n}\n";
  return conf;
}

}  // namespace

// The three path members are set before any file exists, so they name usable files only after a
// true result.
bool TestCa::Create(const std::string& dir) {
  const std::string config = dir + "/openssl.cnf";
  const std::string extensions = dir + "/server.ext";
  ca_pem = dir + "/ca.pem";
  cert_pem = dir + "/server.pem";
  key_pem = dir + "/server.key";
  const std::string ca_key = dir + "/ca.key";
  const std::string csr = dir + "/server.csr";
  // A config of our own so the system's openssl.cnf plays no part.
  if (!WriteFile(config,
                 "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = unused\n"
                 "[v3_ca]\nbasicConstraints = critical,CA:TRUE\n"
                 "keyUsage = critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n") ||
      !WriteFile(extensions,
                 "basicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
                 "extendedKeyUsage = serverAuth\n"
                 "subjectAltName = IP:127.0.0.1,DNS:localhost\n"
                 "authorityKeyIdentifier = keyid\n")) {
    return false;
  }
  // The order matters, as later commands read files made by earlier ones: CA key, self-signed CA
  // certificate, server key, signing request, signed server certificate. The serial number keeps
  // the low 47 bits of the clock, so it is never negative and varies between runs.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
       ca_key},
      {"openssl", "req", "-x509", "-new", "-key", ca_key, "-sha256", "-days", "3650", "-subj",
       "/CN=Vela Test CA", "-config", config, "-extensions", "v3_ca", "-out", ca_pem},
      {"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
       key_pem},
      {"openssl", "req", "-new", "-key", key_pem, "-subj", "/CN=localhost", "-config", config,
       "-out", csr},
      {"openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-set_serial",
       std::to_string(Clock::now().time_since_epoch().count() & 0x7fffffffffff), "-days", "825",
       "-sha256", "-extfile", extensions, "-out", cert_pem},
  };
  for (const auto& step : steps) {
    std::string output;
    // Covers a command that failed as well as a tool that could not be started (-1, with empty
    // output).
    if (RunProcessCapture(step, output) != 0) {
      std::fprintf(stderr, "openssl failed:\n%s\n", output.c_str());
      return false;
    }
  }
  return true;
}

ServiceProcess::~ServiceProcess() { Stop(); }

bool ServiceProcess::Start(const std::string& release_dir,
                           const std::vector<std::string>& extra_args) {
  Stop();
  // --port 0 comes first so that a --port among the extra arguments wins.
  std::vector<std::string> argv = {std::string(VELA_BIN_DIR) + "/vela-service", "--release",
                                   release_dir, "--port", "0"};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  pid_ = Spawn(argv, out[1], false);
  // The child now holds the only write end, so if it dies early ReadLine gets end of file at once
  // instead of waiting out the start timeout.
  close(out[1]);
  std::string line;
  const bool got_line = pid_ > 0 && ReadLine(out[0], Clock::now() + kStartTimeout, line);
  // The stand-in writes nothing after its ready line, so the pipe can go.
  close(out[0]);
  int http = 0, https = 0;
  // Both fields must be present: "ready http=8080 https=0" is accepted, since only the HTTP port
  // has to be above zero. After a failed spawn Stop is harmless, because Terminate ignores a pid
  // of -1.
  if (!got_line || std::sscanf(line.c_str(), "ready http=%d https=%d", &http, &https) != 2 ||
      http <= 0) {
    std::fprintf(stderr, "vela-service did not come up (line \"%s\")\n", line.c_str());
    Stop();
    return false;
  }
  http_port_ = http;
  https_port_ = https;
  return true;
}

void ServiceProcess::Stop() {
  Terminate(pid_);
  pid_ = -1;
  http_port_ = 0;
  https_port_ = 0;
}

std::string ServiceProcess::http_base() const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + "/";
}

std::string ServiceProcess::https_base() const {
  return "https://127.0.0.1:" + std::to_string(https_port_) + "/";
}

NginxProcess::~NginxProcess() { Stop(); }

bool NginxProcess::Start(const std::string& root_dir) {
  Stop();
  conf_dir_ = MakeTempDir("vela-nginx-");
  const std::string conf = conf_dir_ + "/nginx.conf";
  // A port taken between our probe and nginx's bind makes nginx exit: try another.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = FreeLoopbackPort();
    // A failed probe or config write uses up one of the five attempts.
    if (port <= 0 || !WriteFile(conf, NginxConf(conf_dir_, root_dir, port))) continue;
    pid_ = Spawn({kNginx, "-p", conf_dir_ + "/", "-c", conf, "-e", conf_dir_ + "/error.log"}, -1,
                 false);
    // Spawn reports a failure to run the program at all, which another port would not cure.
    if (pid_ <= 0) break;
    const auto deadline = Clock::now() + kStartTimeout;
    bool exited = false;
    // The exit check comes before each connection attempt, so an nginx that could not bind ends
    // the wait early. It also reaps the child, and exited then keeps Terminate away from a pid
    // that is no longer ours.
    while (Clock::now() < deadline && !(exited = HasExited(pid_))) {
      if (PortAccepts(port)) {
        port_ = port;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!exited) Terminate(pid_);
    pid_ = -1;
  }
  // The folder stays after a failure so that the log can be read; the next Stop, from Start or the
  // destructor too, removes it.
  std::fprintf(stderr, "nginx did not come up; see %s/error.log\n", conf_dir_.c_str());
  pid_ = -1;
  return false;
}

void NginxProcess::Stop() {
  Terminate(pid_);
  pid_ = -1;
  port_ = 0;
  // Removed only after the process has ended, since nginx keeps its logs and pid file here. The
  // error_code form reports file-system errors without throwing, which matters because the
  // destructor comes through here.
  if (!conf_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(conf_dir_, ec);
    conf_dir_.clear();
  }
}

std::string NginxProcess::base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the system choose a free port, which getsockname then reads back. The socket is
  // closed before returning, so the port is not reserved and another process may take it before
  // the caller binds. The result is 0 when a step fails.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

int RunProcess(const std::vector<std::string>& argv) {
  const pid_t pid = Spawn(argv, -1, false);
  if (pid <= 0) return -1;
  int status = 0;
  // A signal handler can interrupt the wait; the child is still unreaped then, so the wait is
  // repeated.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return ExitStatus(status);
}

int RunProcessCapture(const std::vector<std::string>& argv, std::string& output) {
  output.clear();
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  const pid_t pid = Spawn(argv, out[1], true);
  // Needed for the loop below to end: the parent's own copy of the write end would hold off end of
  // file, even when Spawn failed.
  close(out[1]);
  char buffer[4096];
  ssize_t got;
  // The output is drained before waitpid. In the other order a child that fills the pipe would
  // block in write while the parent waits for it to end. End of file comes once each process
  // holding the write end has closed it, including children that the command leaves running.
  while ((got = read(out[0], buffer, sizeof(buffer))) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    output.append(buffer, static_cast<size_t>(got));
  }
  close(out[0]);
  // Checked only here so that the pipe is closed on a failed start as well.
  if (pid <= 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return ExitStatus(status);
}

}  // namespace vela_test
