// vela-service: a local stand-in for the vendor's service, answering from a release folder.
#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "common/tool_flags.h"
#include "credentials.h"
#include "options.h"
#include "service.h"

namespace {

// Set from the signal handler, which may run on any thread; a lock-free atomic is safe there.
std::atomic<bool> g_stop{false};

void OnStopSignal(int) { g_stop = true; }

constexpr const char* kHost = "127.0.0.1";

// A port is in use when binding it fails for that reason (checked right after the bind).
constexpr int kPortInUse = -2;
// A port in use, like any usage error, ends the stand-in with this code before it serves.
constexpr int kUsageExit = 2;

// The library's default also sets SO_REUSEPORT, with which a second stand-in binds the same port
// and the kernel shares the connections between the two: a test would talk to either release.
// SO_REUSEADDR alone still lets a new stand-in bind right after the last one stopped.
void ExclusiveAddress(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&yes), sizeof(yes));
}

// Binds to the asked port (0: any free one); returns the port, kPortInUse or -1.
int Bind(httplib::Server& server, int port) {
  server.set_socket_options(ExclusiveAddress);
  if (port == 0) return server.bind_to_any_port(kHost);
  errno = 0;
  if (server.bind_to_port(kHost, port)) return port;
  return errno == EADDRINUSE ? kPortInUse : -1;
}

// The exit code after a failed bind, with the reason on stderr.
int BindFailure(int result, int port) {
  if (result == kPortInUse) {
    std::fprintf(stderr, "vela-service: port %d is already in use\n", port);
    return kUsageExit;
  }
  std::fprintf(stderr, "vela-service: cannot listen on %s:%d\n", kHost, port);
  return 1;
}

bool WaitRunning(const httplib::Server& server) {
  for (int i = 0; i < 1000 && !server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return server.is_running();
}

std::string Base(const char* scheme, int port) {
  return std::string(scheme) + "://" + kHost + ":" + std::to_string(port);
}

}  // namespace

int main(int argc, char** argv) {
  vela_service::Options options;
  std::string error;
  const vela_tool::CommandLine parsed = vela_service::ParseOptions(argc, argv, options, error);
  if (parsed != vela_tool::CommandLine::kRun) {
    const vela_tool::ToolInfo tool{"vela-service", VELA_TOOL_VERSION, vela_service::Usage()};
    return vela_tool::NonRunExit(tool, parsed, error);
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(options.release_dir, ec)) {
    std::fprintf(stderr, "vela-service: no release folder %s\n", options.release_dir.c_str());
    return 2;
  }
  const std::string& signature = options.faults.signature_file;
  if (!signature.empty() && !std::filesystem::is_regular_file(signature, ec)) {
    std::fprintf(stderr, "vela-service: no signature file %s\n", signature.c_str());
    return 2;
  }
  auto credentials = vela_service::Credentials::FromBuildSettings();
  if (!options.settings_file.empty() && !credentials.LoadOverrides(options.settings_file)) {
    std::fprintf(stderr, "vela-service: cannot read %s\n", options.settings_file.c_str());
    return 2;
  }

  // A peer that goes away mid-write must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGTERM, OnStopSignal);
  std::signal(SIGINT, OnStopSignal);

  vela_service::Service service(options, credentials);
  httplib::Server http;
  std::unique_ptr<httplib::SSLServer> https;
  const int http_port = Bind(http, options.port);
  if (http_port < 0) return BindFailure(http_port, options.port);
  service.Attach(http, Base("http", http_port), "http");
  int https_port = 0;
  if (!options.tls_cert.empty()) {
    https = std::make_unique<httplib::SSLServer>(options.tls_cert.c_str(), options.tls_key.c_str());
    if (!https->is_valid()) {
      std::fprintf(stderr, "vela-service: cannot load %s / %s\n", options.tls_cert.c_str(),
                   options.tls_key.c_str());
      return 1;
    }
    https_port = Bind(*https, options.tls_port);
    if (https_port < 0) return BindFailure(https_port, options.tls_port);
    service.Attach(*https, Base("https", https_port), "https");
  }

  std::thread http_thread([&http] { http.listen_after_bind(); });
  std::thread https_thread;
  if (https) https_thread = std::thread([&https] { https->listen_after_bind(); });
  const bool running = WaitRunning(http) && (!https || WaitRunning(*https));
  if (running) {
    std::printf("ready http=%d https=%d\n", http_port, https_port);
    std::fflush(stdout);
    while (!g_stop && http.is_running() && (!https || https->is_running())) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } else {
    std::fprintf(stderr, "vela-service: listener did not start\n");
  }
  service.Shutdown();
  http.stop();
  if (https) https->stop();
  http_thread.join();
  if (https_thread.joinable()) https_thread.join();
  return running ? 0 : 1;
}
