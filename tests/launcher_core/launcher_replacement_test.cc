// The hand-over to the updater copy, the copy's removal and the count of running copies, with
// real processes: the copy is the engine driver, which records the arguments it was given.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "kd_common/os/process.h"
#include "kd_common/os/environment.h"
#include "kd_common/os/instance_lock.h"
#include "kd_common/os/paths.h"
#include "kd_common/os/spawn.h"
#include "kd_common/text.h"
#include "support/engine_fixture.h"
#include "support/platform.h"

namespace vela_test {
namespace {

const std::string kDriver =
    std::string(VELA_BIN_DIR) + "/vela-engine-driver" + kExecutableSuffix;

// Polls until pred holds, for at most ten seconds.
template <typename Pred>
bool WaitFor(Pred pred) {
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// A program that runs for half a minute, to be copied as the updater: on Windows this test
// program, which sleeps before anything else when kSleeperVariable is set.
constexpr char kSleeperVariable[] = "REPLACEMENT_TEST_SLEEP";
#ifdef _WIN32
const bool kIsSleeper = [] {
  if (std::getenv(kSleeperVariable) == nullptr) return false;
  std::this_thread::sleep_for(std::chrono::seconds(30));
  std::exit(0);
}();
std::string SleeperProgram() { return kd_common::os::executable_path(); }
const std::vector<std::string> kSleeperArguments = {"__update__.exe"};
#else
std::string SleeperProgram() { return "/bin/sleep"; }
const std::vector<std::string> kSleeperArguments = {"__update__.exe", "30"};
#endif

// The same file, its separators written "/" (Windows names processes' files with "\").
bool SamePath(std::string a, std::string b) {
#ifdef _WIN32
  for (std::string* path : {&a, &b})
    for (char& c : *path)
      if (c == '\\') c = '/';
#endif
  return a == b;
}

class LauncherReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The copies started here carry the updater's name, which the launchers of the road tests
    // count: both take turns on the machine-wide lock of tests that start such processes.
    const std::string lock =
        (std::filesystem::temp_directory_path() / "vela-launcher-process-tests.lock").string();
    ASSERT_TRUE(machine_lock_.Acquire(lock, true));
    record_ = inst_.root() + "/argv.txt";
    kd_common::os::set_environment_variable("VELA_DRIVER_RECORD_ARGV", record_.c_str());
  }
  void TearDown() override { kd_common::os::unset_environment_variable("VELA_DRIVER_RECORD_ARGV"); }
  std::string updater() const { return inst_.Path("__update__.exe"); }

  kd_common::os::FileLock machine_lock_;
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
#ifndef _WIN32
    EXPECT_EQ(FileMode(updater()), 0755);  // Windows has no execute bit
#endif
  }
}

// The host reports errno after a failed hand-over: it must be the start's own error (on
// Windows the system's, GetLastError's).
TEST_F(LauncherReplacementTest, FailedStartLeavesNoCopyAndItsErrorAsTheLastError) {
#ifdef _WIN32
  constexpr int kNotAProgram = 193;  // ERROR_BAD_EXE_FORMAT
  constexpr int kMissing = 2;        // ERROR_FILE_NOT_FOUND
#else
  constexpr int kNotAProgram = EACCES;  // no execute bit
  constexpr int kMissing = ENOENT;
#endif
  const struct {
    const char* what;
    bool launcher_exists;
    int error;  // of the failed start
  } kCases[] = {{"launcher is not executable", true, kNotAProgram},
                {"launcher is missing", false, kMissing}};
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

// The removal gets the path as an argument: no character of it is interpreted by anything (on
// Windows the path stands in quotes in cmd.exe's command, where "&", "^" and "!" are plain).
TEST_F(LauncherReplacementTest, DeleteUpdaterCopyRemovesExactlyThatFile) {
#ifdef _WIN32
  const std::string odd = inst_.root() + "/odd dir & mkdir pwned ^& mkdir pwned2 !q! (q) 'q";
#else
  const std::string odd = inst_.root() + "/odd dir $(touch pwned) ; touch pwned2 'q\" \\";
#endif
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
  const std::string sleeper = ReadFile(SleeperProgram());
  ASSERT_FALSE(sleeper.empty());
  WriteFile(updater(), sleeper, 0755);
  ASSERT_TRUE(engine_.Init(inst_));
  WriteFile(updater(), sleeper, 0755);
  EXPECT_FALSE(engine_.IsUpdaterDuplicated());
  // The copies end with the case, whatever it finds.
  struct Copies {
    ~Copies() {
      for (int pid : pids) {
        kd_common::os::kill_process(static_cast<uint32_t>(pid));
        kd_common::os::wait_process(pid);
      }
    }
    std::vector<int> pids;
  } copies;
  kd_common::os::set_environment_variable(kSleeperVariable, "1");
  for (int i = 0; i < 2; ++i) {
    const int pid = kd_common::os::spawn_process_argv(updater(), kSleeperArguments, "", nullptr);
    ASSERT_GT(pid, 0);
    copies.pids.push_back(pid);
    ASSERT_TRUE(
        WaitFor([&] { return SamePath(kd_common::os::process_exe_path(pid), updater()); }));
    EXPECT_EQ(engine_.IsUpdaterDuplicated(), i == 1) << i;
  }
  kd_common::os::unset_environment_variable(kSleeperVariable);
  kd_common::os::kill_process(static_cast<uint32_t>(copies.pids[1]));
  kd_common::os::wait_process(copies.pids[1]);
  copies.pids.pop_back();
  EXPECT_FALSE(engine_.IsUpdaterDuplicated());
}

}  // namespace
}  // namespace vela_test
