// Processes on Windows: the named mutex of the session, the Toolhelp list, CreateProcessW with a
// command line as given, the exit codes kept by the started processes' handles, the hidden
// removal command and captured output. Off Windows every case is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kd_common/command_line.h"
#include "kd_common/os/environment.h"
#include "kd_common/os/file_io.h"
#include "kd_common/os/instance_lock.h"
#include "kd_common/os/paths.h"
#include "kd_common/os/process.h"
#include "kd_common/os/spawn.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace os = kd_common::os;

// What a child case of this program is told through its environment.
constexpr char kChildFilter[] = "GTEST_FILTER";
constexpr char kMutexVariable[] = "VELA_WIN32_TEST_MUTEX";
constexpr char kOutputVariable[] = "VELA_WIN32_TEST_OUTPUT";
constexpr char kStopVariable[] = "VELA_WIN32_TEST_STOP";
// Bounds of the waits for another process; a case that reaches one has failed.
constexpr int kPollMs = 20;
constexpr int kPollRounds = 1500;

#ifdef _WIN32

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Polls the condition until it holds or the bound is reached.
template <typename Condition>
bool WaitFor(Condition condition) {
  for (int round = 0; round < kPollRounds; ++round) {
    if (condition()) return true;
    Sleep(kPollMs);
  }
  return condition();
}

// Starts one case of this program as a child (chosen through GTEST_FILTER, since the command
// line is the test's to choose) with the given environment additions.
int StartChildCase(const char* test, const std::wstring& command_line,
                   const std::vector<std::pair<const char*, std::string>>& environment) {
  os::set_environment_variable(kChildFilter, test);
  for (const auto& variable : environment)
    os::set_environment_variable(variable.first, variable.second);
  int error = 0;
  const int pid = os::spawn_process(os::executable_path(), command_line, std::string(), &error);
  os::unset_environment_variable(kChildFilter);
  for (const auto& variable : environment) os::unset_environment_variable(variable.first);
  return pid;
}

std::string Shell() {
  const char* shell = std::getenv("ComSpec");
  return shell != nullptr ? shell : "C:\\windows\\system32\\cmd.exe";
}

#endif  // _WIN32

TEST(NamedMutexWin32, OnlyTheFirstTakerCreatesItInThisSession) {
#ifndef _WIN32
  GTEST_SKIP() << "named mutexes exist only on Windows";
#else
  const std::string name = "vela-test-mutex-" + std::to_string(os::current_process_id());
  EXPECT_EQ(os::acquire_named_lock(name), os::NamedLockResult::kCreated);
  EXPECT_EQ(os::acquire_named_lock(name), os::NamedLockResult::kAlreadyExists);
  // A backslash would name another namespace ("Global\..."): it is an ordinary character.
  const std::string global = "Global\\" + name;
  EXPECT_EQ(os::acquire_named_lock(global), os::NamedLockResult::kCreated);
  EXPECT_EQ(os::acquire_named_lock("Global_" + name), os::NamedLockResult::kAlreadyExists);

  // Another process of the session finds it taken too.
  const int child =
      StartChildCase("NamedMutexChildWin32.FindsItTaken", L"mutex-child", {{kMutexVariable, name}});
  ASSERT_GT(child, 0);
  EXPECT_EQ(os::wait_process(child), 0);
#endif
}

TEST(NamedMutexChildWin32, FindsItTaken) {
  const char* name = std::getenv(kMutexVariable);
  if (name == nullptr) GTEST_SKIP() << "run as a child by NamedMutexWin32";
  EXPECT_EQ(os::acquire_named_lock(name), os::NamedLockResult::kAlreadyExists);
}

TEST(ProcessListWin32, ListsThisProgramWithItsImagePathInIdOrder) {
#ifndef _WIN32
  GTEST_SKIP() << "the Toolhelp snapshot exists only on Windows";
#else
  std::vector<os::ProcessEntry> processes;
  ASSERT_TRUE(os::list_processes(&processes));
  bool found = false;
  for (size_t i = 0; i < processes.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(processes[i - 1].pid, processes[i].pid);
    }
    if (processes[i].pid != os::current_process_id()) continue;
    found = true;
    EXPECT_EQ(processes[i].exe_path, os::executable_path());
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(os::process_exe_path(os::current_process_id()), os::executable_path());
  EXPECT_EQ(os::process_exe_path(0), "");
  EXPECT_EQ(os::process_parent_id(0), -1);
  EXPECT_GE(os::process_session_id(os::current_process_id()), 0);
  // No call tells a process's console group.
  EXPECT_EQ(os::process_group_id(os::current_process_id()), -1);
#endif
}

// The child sees exactly the command line it was given, and others read its arguments from it.
TEST(SpawnWin32, TheChildSeesTheCommandLineAsGiven) {
#ifndef _WIN32
  GTEST_SKIP() << "CreateProcessW command lines exist only on Windows";
#else
  const std::wstring lines[] = {
      L"--resume=AB \"two words\" back\\slash \"quo\\\"te\" last",
      L"--data=0123456789ABCDEF",
      L"\"C:\\Program Files\\x.exe\" a",
  };
  vela_test::TempDir dir;
  for (const std::wstring& line : lines) {
    SCOPED_TRACE(testing::PrintToString(line));
    const std::string output = dir.Join("line.bin");
    const std::string stop = dir.Join("stop");
    DeleteFileA(output.c_str());
    DeleteFileA(stop.c_str());
    const int child = StartChildCase("SpawnChildWin32.RecordsItsCommandLine", line,
                                     {{kOutputVariable, output}, {kStopVariable, stop}});
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitFor([&] { return Exists(output); }));

    std::vector<std::string> arguments;
    ASSERT_TRUE(os::process_arguments(static_cast<uint32_t>(child), &arguments));
    std::vector<std::string> expected;
    for (const std::wstring& element : kd_common::split_command_line(line))
      expected.push_back(std::string(element.begin(), element.end()));  // ASCII only
    EXPECT_EQ(arguments, expected);
    EXPECT_EQ(os::process_exe_path(static_cast<uint32_t>(child)), os::executable_path());
    EXPECT_EQ(os::process_parent_id(static_cast<uint32_t>(child)),
              int64_t{os::current_process_id()});

    os::write_file(stop, "", 0);
    EXPECT_EQ(os::wait_process(child), 0);
    std::string seen;
    ASSERT_EQ(os::read_file(output, &seen), os::ReadStatus::kOk);
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(seen.data()),
                           seen.size() / sizeof(wchar_t)),
              line);
  }
#endif
}

TEST(SpawnChildWin32, RecordsItsCommandLine) {
  const char* output = std::getenv(kOutputVariable);
  const char* stop = std::getenv(kStopVariable);
  if (output == nullptr || stop == nullptr) GTEST_SKIP() << "run as a child by SpawnWin32";
#ifdef _WIN32
  const wchar_t* line = GetCommandLineW();
  ASSERT_TRUE(os::replace_file(output, line, wcslen(line) * sizeof(wchar_t)));
  // Stays until the parent has read its arguments from outside.
  EXPECT_TRUE(WaitFor([&] { return Exists(stop); }));
#endif
}

TEST(SpawnWin32, AnEndedChildIsNotRunningButKeepsItsExitCodeUntilWaitedFor) {
#ifndef _WIN32
  GTEST_SKIP() << "process handles exist only on Windows";
#else
  int error = 0;
  const int child = os::spawn_process_argv(Shell(), {"cmd.exe", "/C", "exit 7"}, "", &error);
  ASSERT_GT(child, 0) << error;
  const uint32_t id = static_cast<uint32_t>(child);
  ASSERT_TRUE(WaitFor([&] { return !os::process_is_running(id); }));
  std::vector<os::ProcessEntry> processes;
  ASSERT_TRUE(os::list_processes(&processes));
  for (const os::ProcessEntry& process : processes) EXPECT_NE(process.pid, id);
  EXPECT_EQ(os::process_parent_id(id), -1);
  EXPECT_EQ(os::process_exe_path(id), "");
  EXPECT_FALSE(os::process_can_signal(id));
  EXPECT_EQ(os::wait_process(child), 7);
  EXPECT_EQ(os::wait_process(child), -1);  // collected already
#endif
}

TEST(SpawnWin32, AMissingProgramGivesTheSystemsError) {
#ifndef _WIN32
  GTEST_SKIP() << "Win32 error codes exist only on Windows";
#else
  vela_test::TempDir dir;
  int error = 0;
  EXPECT_EQ(os::spawn_process(dir.Join("missing.exe"), L"", "", &error), -1);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(os::spawn_process_argv(dir.Join("missing.exe"), {}, "", &error), -1);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
#endif
}

// Neither ending can be refused by a program without windows; both leave exit code 0.
TEST(ProcessEndWin32, AProgramWithoutWindowsIsEnded) {
#ifndef _WIN32
  GTEST_SKIP() << "TerminateProcess exists only on Windows";
#else
  const struct {
    const char* how;
    bool (*end)(uint32_t);
  } endings[] = {{"request_process_end", os::request_process_end},
                 {"kill_process", os::kill_process}};
  vela_test::TempDir dir;
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.how);
    const std::string output = dir.Join(std::string(ending.how) + ".started");
    // The stop file never comes: only the ending ends the child.
    const int child = StartChildCase("SpawnChildWin32.RecordsItsCommandLine", L"--wait",
                                     {{kOutputVariable, output}, {kStopVariable, dir.Join("x")}});
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitFor([&] { return Exists(output); }));
    EXPECT_TRUE(ending.end(static_cast<uint32_t>(child)));
    EXPECT_EQ(os::wait_process(child), 0);
    EXPECT_FALSE(ending.end(static_cast<uint32_t>(child)));
  }
#endif
}

// The removal runs after a pause, so a file its caller still holds (as the ending updater copy
// holds its own image) is gone once the caller lets it go.
TEST(DetachedRemovalWin32, RemovesTheFileOnceItsHolderLetsItGo) {
#ifndef _WIN32
  GTEST_SKIP() << "the removal command of cmd.exe exists only on Windows";
#else
  vela_test::TempDir dir;
  const std::string path = dir.Join("__update__.exe");
  ASSERT_TRUE(os::write_file(path, "MZ", 2));
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(os::remove_file_detached(path));
  CloseHandle(held);
  EXPECT_TRUE(WaitFor([&] { return !Exists(path); }));
#endif
}

TEST(DetachedRemovalWin32, RefusesNamesTheShellWouldRead) {
#ifndef _WIN32
  GTEST_SKIP() << "the removal command of cmd.exe exists only on Windows";
#else
  vela_test::TempDir dir;
  const std::string percent = dir.Join("50%PATH%.txt");
  ASSERT_TRUE(os::write_file(percent, "x", 1));
  const std::string refused[] = {percent, dir.Join("a\"b"), dir.Join("*.txt"), dir.Join("?.txt"),
                                 dir.Join("line\nbreak")};
  for (const std::string& path : refused) EXPECT_FALSE(os::remove_file_detached(path)) << path;
  EXPECT_TRUE(Exists(percent));
#endif
}

TEST(CaptureWin32, ReadsWhatAProgramPrintedInItsFolder) {
#ifndef _WIN32
  GTEST_SKIP() << "CreateProcessW with pipes exists only on Windows";
#else
  char buffer[512];
  size_t got = os::run_and_capture({"cmd.exe", "/C", "echo", "hello"}, "", 10000, buffer,
                                   sizeof(buffer));
  EXPECT_EQ(std::string(buffer, got), "hello\r\n");
  // At most the buffer's size, in one read.
  got = os::run_and_capture({"cmd.exe", "/C", "echo", "hello"}, "", 10000, buffer, 3);
  EXPECT_EQ(std::string(buffer, got), "hel");

  vela_test::TempDir dir;
  got = os::run_and_capture({"cmd.exe", "/C", "cd"}, dir.path(), 10000, buffer, sizeof(buffer));
  std::string folder = dir.path();
  for (char& c : folder)
    if (c == '/') c = '\\';
  EXPECT_EQ(std::string(buffer, got), folder + "\r\n");
#endif
}

TEST(CaptureWin32, AProgramStillRunningAtTheTimeOutGivesNothing) {
#ifndef _WIN32
  GTEST_SKIP() << "CreateProcessW with pipes exists only on Windows";
#else
  char buffer[64];
  // About two seconds; left running, it ends by itself.
  EXPECT_EQ(os::run_and_capture({"cmd.exe", "/C", "echo early & ping -n 3 127.0.0.1 >NUL"}, "",
                                100, buffer, sizeof(buffer)),
            0u);
  EXPECT_EQ(os::run_and_capture({"no-such-program-of-vela.exe"}, "", 1000, buffer,
                                sizeof(buffer)),
            0u);
#endif
}

}  // namespace
