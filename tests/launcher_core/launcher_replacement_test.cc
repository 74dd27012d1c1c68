// The hand-over to the updater copy, the copy's removal and the count of running copies, with
// real processes: the copy is the engine driver, which records the arguments it was given.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "kd_common/os/process.h"
#include "kd_common/os/environment.h"
#include "kd_common/os/spawn.h"
#include "kd_common/text.h"
#include "support/engine_fixture.h"

namespace vela_test {
namespace {

const std::string kDriver = std::string(VELA_BIN_DIR) + "/vela-engine-driver";

// Polls until pred holds, for at most ten seconds.
template <typename Pred>
bool WaitFor(Pred pred) {
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

class LauncherReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = inst_.root() + "/argv.txt";
    kd_common::os::set_environment_variable("VELA_DRIVER_RECORD_ARGV", record_.c_str());
  }
  void TearDown() override { kd_common::os::unset_environment_variable("VELA_DRIVER_RECORD_ARGV"); }
  std::string updater() const { return inst_.Path("__update__.exe"); }

  Installation inst_;
  TestEngine engine_;
  std::string record_;
};

TEST_F(LauncherReplacementTest, CopyStartsWithTheResumeArgumentAsItsWholeCommandLine) {
  const std::string launcher = ReadFile(kDriver);
  ASSERT_FALSE(launcher.empty());
  const struct {
    std::wstring command_line;
    std::string argv;  // what the copy recorded, one argument a line
  } kCases[] = {
      {L"7B2278223A317D0A", "7B2278223A317D0A\n"},
      {L"\"first part\" second \\\"third\\\"", "first part\nsecond\n\"third\"\n"},
  };
  for (const auto& c : kCases) {
    std::remove(record_.c_str());
    WriteFile(inst_.exe(), launcher, 0755);
    WriteFile(updater(), "a stale copy from an earlier run", 0644);
    ASSERT_TRUE(engine_.Init(inst_));
    WriteFile(updater(), "a stale copy from an earlier run", 0644);
    engine_.resume_argument = c.command_line;
    ASSERT_TRUE(engine_.RenameLaunch());
    ASSERT_TRUE(WaitFor([&] { return ReadFile(record_) == c.argv; })) << ReadFile(record_);
    EXPECT_EQ(ReadFile(updater()), launcher);  // a fresh copy replaced the stale one
    EXPECT_EQ(FileMode(updater()), 0755);
  }
}

// The host reports errno after a failed hand-over: it must be the start's own error.
TEST_F(LauncherReplacementTest, FailedStartLeavesNoCopyAndItsErrorAsTheLastError) {
  const struct {
    const char* what;
    bool launcher_exists;
    int error;  // of the failed start
  } kCases[] = {{"launcher is not executable", true, EACCES},
                {"launcher is missing", false, ENOENT}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::remove(inst_.exe().c_str());
    if (c.launcher_exists) WriteFile(inst_.exe(), "plain text, no program", 0644);
    ASSERT_TRUE(engine_.Init(inst_));
    WriteFile(updater(), "a stale copy", 0755);
    const int before = CountLogLines("RenameLaunch FAILED[");
    errno = 0;
    EXPECT_FALSE(engine_.RenameLaunch());
    EXPECT_EQ(errno, c.error);
    EXPECT_FALSE(FileExists(updater()));
    EXPECT_FALSE(FileExists(record_));
    EXPECT_EQ(CountLogLines("RenameLaunch FAILED[") - before, 1);
  }
}

TEST_F(LauncherReplacementTest, InitConfigOfTheRunningCopyKeepsItsFile) {
  WriteFile(updater(), "the copy itself");
  ASSERT_TRUE(engine_.InitConfig(inst_.StartDocument(),
                                 kd_common::ansi_to_wide(updater())));
  EXPECT_EQ(ReadFile(updater()), "the copy itself");
}

// The removal gets the path as an argument: no character of it is interpreted by anything.
TEST_F(LauncherReplacementTest, DeleteUpdaterCopyRemovesExactlyThatFile) {
  const std::string odd = inst_.root() + "/odd dir $(touch pwned) ; touch pwned2 'q\" \\";
  WriteFile(odd + "/velalauncher.exe", "launcher");
  WriteFile(odd + "/__update__.exe", "copy");
  WriteFile(odd + "/keep.txt", "keep");
  ASSERT_TRUE(engine_.InitConfig(inst_.StartDocument(),
                                 kd_common::ansi_to_wide(odd + "/velalauncher.exe")));
  WriteFile(odd + "/__update__.exe", "copy");
  engine_.DeleteUpdaterCopy();
  EXPECT_TRUE(WaitFor([&] { return !FileExists(odd + "/__update__.exe"); }));
  EXPECT_EQ(ListFilesBelow(odd), (std::vector<std::string>{"keep.txt", "velalauncher.exe"}));
  for (const char* name : {"pwned", "pwned2"}) {
    EXPECT_FALSE(FileExists(name));
    EXPECT_FALSE(FileExists(inst_.root() + "/" + name));
  }
}

TEST_F(LauncherReplacementTest, TwoRunningCopiesAreDuplicates) {
  kd_common::os::unset_environment_variable("VELA_DRIVER_RECORD_ARGV");
  WriteFile(updater(), ReadFile("/bin/sleep"), 0755);
  ASSERT_TRUE(engine_.Init(inst_));
  WriteFile(updater(), ReadFile("/bin/sleep"), 0755);
  EXPECT_FALSE(engine_.IsUpdaterDuplicated());
  std::vector<int> pids;
  for (int i = 0; i < 2; ++i) {
    const int pid = kd_common::os::spawn_process_argv(updater(), {"__update__.exe", "30"}, "",
                                                      nullptr);
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
    ASSERT_TRUE(WaitFor([&] { return kd_common::os::process_exe_path(pid) == updater(); }));
    EXPECT_EQ(engine_.IsUpdaterDuplicated(), i == 1) << i;
  }
  kd_common::os::kill_process(static_cast<uint32_t>(pids[1]));
  kd_common::os::wait_process(pids[1]);
  EXPECT_FALSE(engine_.IsUpdaterDuplicated());
  kd_common::os::kill_process(static_cast<uint32_t>(pids[0]));
  kd_common::os::wait_process(pids[0]);
}

}  // namespace
}  // namespace vela_test
