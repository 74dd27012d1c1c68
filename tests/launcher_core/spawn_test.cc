// Starting programs from a Windows-style command line: the argv the child sees, its folder,
// the descriptors it does (not) inherit, failures and exit codes.
#include "kd_common/os/spawn.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "kd_common/os/environment.h"
#include "support/engine_fixture.h"
#include "support/platform.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace vela_test {
namespace {

const std::string kDriver =
    std::string(VELA_BIN_DIR) + "/vela-engine-driver" + kExecutableSuffix;

class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kd_common::os::set_environment_variable("VELA_DRIVER_RECORD_ARGV", argv_file().c_str());
    kd_common::os::set_environment_variable("VELA_DRIVER_RECORD_PROCESS", process_file().c_str());
  }
  void TearDown() override {
    kd_common::os::unset_environment_variable("VELA_DRIVER_RECORD_ARGV");
    kd_common::os::unset_environment_variable("VELA_DRIVER_RECORD_PROCESS");
  }
  std::string argv_file() const { return temp_.Join("argv.txt"); }
  std::string process_file() const { return temp_.Join("process.txt"); }
  // Starts the driver, waits for it, returns what it recorded as its arguments.
  std::string Run(const std::wstring& command_line, const std::string& folder = "") {
    std::remove(argv_file().c_str());
    int error = -1;
    const int pid = kd_common::os::spawn_process(kDriver, command_line, folder, &error);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(kd_common::os::wait_process(pid), 0);
    return ReadFile(argv_file());
  }

  TempDir temp_;
};

TEST_F(SpawnTest, ChildSeesTheSplitCommandLineFromArgvZero) {
  const struct {
    std::wstring command_line;
    std::string argv;
  } kCases[] = {
      {L"ABCDEF0123", "ABCDEF0123\n"},
      {L"prog a b", "prog\na\nb\n"},
      {L"\"C:\\Program Files\\x.exe\" \"two words\" tail", "C:\\Program Files\\x.exe\ntwo words\ntail\n"},
      {L"p a\\\\\\\"b c\\\\\"d e\"", "p\na\\\"b\nc\\d e\n"},
      {L"p 名字 \"$(touch x)\"", "p\n名字\n$(touch x)\n"},
      {L"", kDriver + "\n"},  // an empty command line: argv[0] is the program
  };
  for (const auto& c : kCases) EXPECT_EQ(Run(c.command_line), c.argv);
  EXPECT_FALSE(FileExists("x"));
}

TEST_F(SpawnTest, ChildInheritsNoDescriptorButTheStandardOnes) {
  // Opened without close-on-exec on purpose (on Windows: an inheritable handle that the child is
  // told to look for).
  std::FILE* held = std::fopen(kDriver.c_str(), "r");
  ASSERT_NE(held, nullptr);
#ifdef _WIN32
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(held)));
  ASSERT_TRUE(SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  const std::string probe = std::to_string(reinterpret_cast<uintptr_t>(handle));
  kd_common::os::set_environment_variable("VELA_DRIVER_PROBE_HANDLE", probe.c_str());
#endif
  Run(L"child", temp_.path());
  kd_common::os::unset_environment_variable("VELA_DRIVER_PROBE_HANDLE");
  std::fclose(held);
  std::istringstream lines(ReadFile(process_file()));
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  std::string folder = temp_.path();
  std::replace(folder.begin(), folder.end(), '\\', '/');
  EXPECT_EQ(line, "cwd " + folder);
  int descriptors = 0;
  while (std::getline(lines, line)) {
    // The held file's handle, when the child has it too; another object under its number is
    // no inheritance.
    EXPECT_EQ(line.find("vela-engine-driver"), std::string::npos) << line;
    if (line.rfind("handle ", 0) == 0) continue;
    int fd = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "fd %d", &fd), 1) << line;
    EXPECT_LE(fd, 2) << line;
    ++descriptors;
  }
  EXPECT_LE(descriptors, 3);
}

TEST_F(SpawnTest, StartFailuresGiveTheSystemError) {
  WriteFile(temp_.Join("text.exe"), "not a program", 0644);
  const struct {
    std::string application;
    int error;
  } kCases[] = {
#ifdef _WIN32
      // GetLastError's codes: file not found, bad executable format.
      {temp_.Join("missing.exe"), 2}, {temp_.Join("text.exe"), 193},
#else
      {temp_.Join("missing.exe"), ENOENT}, {temp_.Join("text.exe"), EACCES},
#endif
  };
  for (const auto& c : kCases) {
    int error = 0;
    EXPECT_EQ(kd_common::os::spawn_process(c.application, L"x", "", &error), -1);
    EXPECT_EQ(error, c.error) << c.application;
  }
}

TEST_F(SpawnTest, WaitGivesExitCodeOrSignal) {
  VELA_SKIP_ON_WINDOWS("/bin/sh children and the exit code 128 + signal");
  const int exits = kd_common::os::spawn_process_argv("/bin/sh", {"sh", "-c", "exit 7"}, "", nullptr);
  EXPECT_EQ(kd_common::os::wait_process(exits), 7);
  const int killed =
      kd_common::os::spawn_process_argv("/bin/sh", {"sh", "-c", "kill -9 $$"}, "", nullptr);
  EXPECT_EQ(kd_common::os::wait_process(killed), 128 + 9);
  EXPECT_EQ(kd_common::os::wait_process(exits), -1);  // reaped already
}

}  // namespace
}  // namespace vela_test
