// The Windows build's side of the test servers. The service stand-in, nginx and the openssl
// tool are Linux programs; the tests that need them run in the Linux build, so here they only
// refuse, saying why. Child processes of the build itself run through the OS layer.
#include <cstdio>

#include "kd_common/os/spawn.h"
#include "support/servers.h"

namespace vela_test {
namespace {

bool RefuseLinuxOnly(const char* what) {
  std::fprintf(stderr, "%s runs on Linux only; this test belongs to the Linux build\n", what);
  return false;
}

}  // namespace

bool TestCa::Create(const std::string&) { return RefuseLinuxOnly("the test CA (openssl tool)"); }

ServiceProcess::~ServiceProcess() = default;
bool ServiceProcess::Start(const std::string&, const std::vector<std::string>&) {
  return RefuseLinuxOnly("the service stand-in");
}
void ServiceProcess::Stop() {}
std::string ServiceProcess::http_base() const { return std::string(); }
std::string ServiceProcess::https_base() const { return std::string(); }

NginxProcess::~NginxProcess() = default;
bool NginxProcess::Start(const std::string&) { return RefuseLinuxOnly("nginx"); }
void NginxProcess::Stop() {}
std::string NginxProcess::base() const { return std::string(); }

int FreeLoopbackPort() {
  RefuseLinuxOnly("the loopback port probe");
  return -1;
}

int RunProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  int error = 0;
  const int pid = kd_common::os::spawn_process_argv(argv[0], argv, std::string(), &error);
  return pid > 0 ? kd_common::os::wait_process(pid) : -1;
}

int RunProcessCapture(const std::vector<std::string>&, std::string& output) {
  output.clear();
  RefuseLinuxOnly("capturing a child's output");
  return -1;
}

}  // namespace vela_test
