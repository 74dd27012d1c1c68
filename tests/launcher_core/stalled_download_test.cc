// A file server that goes silent in the middle of a file: the update, run by the engine driver
// against the service stand-in, fails (1001) instead of waiting for ever, and the partial file
// keeps every byte that came, for the next attempt to continue.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kd_common/os/process.h"
#include "kd_common/os/spawn.h"
#include "support/engine_fixture.h"

namespace vela_test {
namespace {

const std::string kDriver = std::string(VELA_BIN_DIR) + "/vela-engine-driver";
// The transfer gives up after 30 s without data; the rest is the start, the list and the HEAD.
constexpr auto kFailureDeadline = std::chrono::seconds(45);
constexpr int kSent = 300000;
constexpr int kDriverFailed = 1;

std::string Content(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7) % 253);
  return bytes;
}

// Waits for the driver until the deadline; a driver still running then is killed. Its exit
// code, or -1 when it had to be killed.
int WaitWithDeadline(int pid) {
  const auto deadline = std::chrono::steady_clock::now() + kFailureDeadline;
  while (kd_common::os::process_is_running(static_cast<uint32_t>(pid)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!kd_common::os::process_is_running(static_cast<uint32_t>(pid))) {
    return kd_common::os::wait_process(pid);
  }
  kd_common::os::kill_process(static_cast<uint32_t>(pid));
  kd_common::os::wait_process(pid);
  return -1;
}

TEST(StalledDownload, FailsTheUpdateAndKeepsWhatWasSent) {
  Installation inst;
  const std::string file = Content(1024 * 1024 + 13);
  ASSERT_TRUE(WriteFile(inst.root() + "/src/data/big.bin", file));
  ASSERT_TRUE(Publish(inst.release(),
                      {"--product", inst.root() + "/src", "--release-version", "1821",
                       "--files-only"}));
  ServiceProcess service;
  // The stand-in stays silent after the first bytes for as long as it runs.
  ASSERT_TRUE(service.Start(inst.release(), {"--stall-after", std::to_string(kSent)}));
  inst.UseService(service.http_base());

  const int pid = kd_common::os::spawn_process_argv(
      kDriver,
      {kDriver, "--install", inst.dir(), "--list-url", service.http_base() + "update.xml"}, "",
      nullptr);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitWithDeadline(pid), kDriverFailed) << "no failure within the deadline";

  const std::string log = inst.dir() + "/pv_log";
  std::string lines;
  for (const std::string& name : ListFilesBelow(log)) lines += ReadFile(log + "/" + name);
  EXPECT_NE(lines.find("download file failed: 28"), std::string::npos);
  EXPECT_FALSE(FileExists(inst.Path("update/data/big.bin")));
  EXPECT_FALSE(FileExists(inst.Path("data/big.bin")));
  const std::string part = ReadFile(inst.Path("update/data/big.bin.part"));
  EXPECT_EQ(part.size(), static_cast<size_t>(kSent));
  EXPECT_TRUE(part == file.substr(0, kSent));
}

}  // namespace
}  // namespace vela_test
