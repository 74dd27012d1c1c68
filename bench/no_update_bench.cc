// Times the no-update road as whole processes, from exec to the client stand-in's recorded start
// (see no_update_bench.sh):
//
//   no_update_bench launcher INSTALL_DIR ROUNDS
//       runs INSTALL_DIR/velalauncher.exe, which asks the service and starts the client
//   no_update_bench baseline INSTALL_DIR ROUNDS SERVICE_BASE
//       the same three requests made by one curl process, then the client started directly
//
// Prints one line: rounds, median and best wall time in milliseconds. Each round ends the
// client it started before the next begins (the launcher would not start a second one).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kd_common/build_settings.h"
#include "kd_common/curl/service_environment.h"
#include "kd_common/md5.h"
#include "kd_common/os/local_time.h"
#include "kd_common/os/process.h"
#include "kd_common/os/spawn.h"
#include "kd_common/text.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char kChannelPath[] = "qx-assist/channelPackageConf/getChannelPackageConf";
constexpr char kVersionPath[] = "qx-version/version/upgrade";
constexpr int kVersion = 1820;
constexpr int kPlatform = 3;

// The pid in the first record of the client's start log, 0 while there is none.
uint32_t RecordedClient(const std::string& log) {
  std::ifstream in(log);
  std::string line;
  if (!std::getline(in, line)) return 0;
  const size_t at = line.find("\"pid\":");
  return at == std::string::npos ? 0 : static_cast<uint32_t>(std::atoi(line.c_str() + at + 6));
}

uint32_t WaitForRecord(const std::string& log) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    const uint32_t pid = RecordedClient(log);
    if (pid != 0 || Clock::now() > deadline) return pid;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

void EndClient(uint32_t pid, const std::string& log) {
  kd_common::os::request_process_end(pid);
  while (kd_common::os::process_is_running(pid))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  fs::remove(log);
}

int Spawn(const std::vector<std::string>& argv) {
  int error = 0;
  return kd_common::os::spawn_process_argv(argv[0], argv, std::string(), &error);
}

// What the launcher hands the client: "--data=" and the enciphered client data of today.
std::string ClientArgument() {
  const kd_common::os::LocalTime now = kd_common::os::local_time_now();
  const std::string token_text = std::string(kd_common::build_settings::kTokenWord) + "_" +
                                 std::to_string(now.year) + "_" + std::to_string(now.month) +
                                 "_" + std::to_string(now.day);
  const std::string plain = "{\"base_channel\":\"360_4tarn\",\"flag\":\"" +
                            kd_common::md5_text_hex(token_text.c_str()) +
                            "\",\"version\":1820}\n";
  const std::string key = kd_common::build_settings::kDataKey;
  return "--data=" + kd_common::EncryptToHex(plain.data(), plain.size(), key.data(), key.size());
}

// The lines of a header block (CR LF separated), as the HTTP layer sends them.
std::vector<std::string> HeaderLines(const std::string& block) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < block.size()) {
    size_t end = block.find_first_of("\r\n", start);
    if (end == std::string::npos) end = block.size();
    if (end > start) lines.push_back(block.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// One curl process, three transfers separated by --next, each with the launcher's headers and,
// like the launcher's requests, on a connection of its own (a reused one waits on the server's
// delayed acknowledgement, which would only slow the baseline down).
std::vector<std::string> CurlCommand(const std::string& base) {
  std::vector<std::string> argv = {"/usr/bin/curl"};
  auto add = [&](const std::string& url, const std::vector<std::string>& headers) {
    if (argv.size() > 1) argv.push_back("--next");
    argv.insert(argv.end(), {"-s", "-o", "/dev/null"});
    for (const std::string& header : headers) argv.insert(argv.end(), {"-H", header});
    argv.insert(argv.end(), {"-H", "Connection: close", url});
  };
  const std::vector<std::string> signed_lines =
      HeaderLines(kd_common::ServiceEnvironment::Instance().MakeRequestHeader("0"));
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> lines = signed_lines;
    lines.insert(lines.end(), extra.begin(), extra.end());
    return lines;
  };
  const std::string version = "version:" + std::to_string(kVersion);
  add(base + kChannelPath + "?packageName=360_4tarn", with({version}));
  add(base + kVersionPath + "?channel=360_4tarn",
      with({version, "platform:" + std::to_string(kPlatform)}));
  add(base + "update.xml", {});
  return argv;
}

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: no_update_bench launcher|baseline INSTALL_DIR ROUNDS [BASE]\n");
    return 2;
  }
  const std::string mode = argv[1], install = argv[2];
  const int rounds = std::max(1, std::atoi(argv[3]));
  const bool baseline = mode == "baseline";
  if (baseline && argc < 5) return 2;
  const std::string log = install + "/velagc_starts.log";
  const std::string client = install + "/velagc.exe";
  const std::string launcher = install + "/velalauncher.exe";
  fs::remove(log);

  std::vector<double> times;
  for (int round = -1; round < rounds; ++round) {  // round -1 warms caches and is not counted
    // The signed headers carry a fresh timestamp; they are built before the clock starts.
    const std::vector<std::string> curl =
        baseline ? CurlCommand(argv[4]) : std::vector<std::string>();
    const Clock::time_point start = Clock::now();
    int launcher_pid = 0;
    if (baseline) {
      const int pid = Spawn(curl);
      if (pid <= 0 || kd_common::os::wait_process(pid) != 0) return 1;
      const int client_pid = Spawn({client, ClientArgument()});
      if (client_pid <= 0) return 1;
      kd_common::os::reap_when_done(client_pid);
    } else {
      launcher_pid = Spawn({launcher});
      if (launcher_pid <= 0) return 1;
    }
    const uint32_t recorded = WaitForRecord(log);
    const Clock::duration took = Clock::now() - start;
    if (launcher_pid > 0) kd_common::os::wait_process(launcher_pid);
    if (recorded == 0) return 1;
    if (round >= 0) times.push_back(Milliseconds(took));
    EndClient(recorded, log);
  }
  std::sort(times.begin(), times.end());
  std::printf("%s rounds %d median_ms %.2f best_ms %.2f\n", mode.c_str(), rounds,
              times[times.size() / 2], times.front());
  return 0;
}
