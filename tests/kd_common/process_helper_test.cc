// The process helper against real processes: copies of the client stand-in under names of their
// own, so nothing else on the machine is looked at or ended.
#include "kd_common/process/process_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <thread>

#include "kd_common/command_line.h"
#include "kd_common/file_helper.h"
#include "kd_common/md5.h"
#include "kd_common/os/environment.h"
#include "kd_common/os/paths.h"
#include "kd_common/os/process.h"
#include "kd_common/os/spawn.h"
#include "kd_common/text.h"
#include "support/platform.h"
#include "support/servers.h"

namespace ph = kd_common::process_helper;
namespace fs = std::filesystem;

namespace {

const std::string kStandIn = std::string(VELA_BIN_DIR) + "/velagc.exe";
constexpr char kSelfTerminateVariable[] = "VELA_TEST_SELF_TERMINATE";
constexpr int kKilledStatus = 128 + 9;

// Polls until the condition holds or five seconds have passed; returns the condition.
template <typename Condition>
bool WaitFor(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<uint32_t> Named(const std::wstring& name, uint32_t parent = 0) {
  std::vector<uint32_t> ids;
  ph::find_process_ids(name, ids, parent);
  return ids;
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// Copies of the stand-in in a temp folder. A start without client data stays running
// (VELAGC_KEEP_INVALID) until the fixture ends every process of the copy's name.
class StandInCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    kd_common::os::set_environment_variable("VELAGC_KEEP_INVALID", "1");
    kd_common::os::set_environment_variable("VELAGC_STAY_SECONDS", "30");
  }
  void TearDown() override {
    for (const std::wstring& name : names_) ph::terminate_process(name);
    kd_common::os::unset_environment_variable("VELAGC_KEEP_INVALID");
    kd_common::os::unset_environment_variable("VELAGC_STAY_SECONDS");
  }

  std::string Install(const std::string& name) {
    const std::string path = dir_.Join(name);
    fs::copy_file(kStandIn, path, fs::copy_options::overwrite_existing);
    names_.push_back(kd_common::ansi_to_wide(name));
    return path;
  }

  // Starts the copy through create_process and waits until its children run too.
  uint32_t Start(const std::string& path, const std::wstring& command_line, int children) {
    kd_common::os::set_environment_variable("VELAGC_CHILDREN", std::to_string(children).c_str());
    ph::ProcessInformation info;
    const bool started =
        ph::create_process(kd_common::ansi_to_wide(path), &command_line, nullptr, &info);
    kd_common::os::unset_environment_variable("VELAGC_CHILDREN");
    EXPECT_TRUE(started);
    const std::wstring name = kd_common::file_name_part(kd_common::ansi_to_wide(path));
    EXPECT_TRUE(WaitFor([&] { return Named(name).size() == size_t(children) + 1; }));
    return info.process_id;
  }

  vela_test::TempDir dir_;
  std::vector<std::wstring> names_;
};

TEST_F(StandInCopy, FindsTheRootOfAProgramWhoseChildrenShareItsName) {
  // Longer than the 15 bytes of a process's short command name, which must not be what counts.
  const std::string path = Install("velagc-process-helper-test.exe");
  const std::wstring name = names_.back();
  const uint32_t root = Start(path, L"--stray", 2);

  ASSERT_EQ(Named(name).size(), 3u);
  EXPECT_TRUE(ph::process_is_exist(name));
  EXPECT_TRUE(ph::process_is_exist(Upper(name)));
  EXPECT_FALSE(ph::process_is_exist(L"velagc-process-helper-test"));

  uint32_t found = 0;
  EXPECT_TRUE(ph::find_root_process(name, found));
  EXPECT_EQ(found, root);
  uint32_t none = 0;
  EXPECT_TRUE(ph::find_root_process(L"no-such-process-name.exe", none));
  EXPECT_EQ(none, 0u);

  const std::vector<uint32_t> children = Named(name, root);
  ASSERT_EQ(children.size(), 2u);
  for (const uint32_t child : children) EXPECT_EQ(ph::get_parent_process_id(child), root);
  EXPECT_EQ(ph::get_parent_process_id(root), int64_t(kd_common::os::current_process_id()));
  EXPECT_EQ(ph::get_process_image_path(root), kd_common::ansi_to_wide(vela_test::NativeSeparators(path)));
}

TEST_F(StandInCopy, ABackslashIsPartOfANameNotASeparator) {
  VELA_SKIP_ON_WINDOWS("\\ as a character of a file name");
  // "\" is an ordinary character of a native name: a client below a folder whose name holds one
  // is still found, and a program whose own name merely ends in "\<client name>" is not it.
  ASSERT_TRUE(fs::create_directory(dir_.Join("back\\slash")));
  const std::string nested = Install("back\\slash/velagc-nested.exe");
  names_.back() = L"velagc-nested.exe";
  const std::string lookalike = Install("other\\velagc-lookalike.exe");
  const std::wstring command_line = L"--stray";
  ph::ProcessInformation info;
  for (const std::string& path : {nested, lookalike})
    ASSERT_TRUE(ph::create_process(kd_common::ansi_to_wide(path), &command_line, nullptr, &info));

  EXPECT_TRUE(ph::process_is_exist(L"velagc-nested.exe"));
  EXPECT_TRUE(ph::process_is_exist(L"other\\velagc-lookalike.exe"));
  EXPECT_FALSE(ph::process_is_exist(L"velagc-lookalike.exe"));
}

// The client and the updater copy are programs of their own: each leads a new session and
// process group, so a signal to the starter's terminal or group never reaches it.
TEST_F(StandInCopy, StartedProgramsLeadASessionAndGroupOfTheirOwn) {
  VELA_SKIP_ON_WINDOWS("sessions and process groups");
  const std::string path = Install("velagc-session.exe");
  const std::wstring command_line = L"--stray";
  ph::ProcessInformation info;
  ASSERT_TRUE(ph::create_process(kd_common::ansi_to_wide(path), &command_line, nullptr, &info));
  int error = 0;
  const int copy = kd_common::os::spawn_process(path, command_line, std::string(), &error);
  ASSERT_GT(copy, 0);
  kd_common::os::reap_when_done(copy);

  const uint32_t self = kd_common::os::current_process_id();
  for (const uint32_t pid : {info.process_id, static_cast<uint32_t>(copy)}) {
    SCOPED_TRACE(pid);
    EXPECT_EQ(kd_common::os::process_session_id(pid), int64_t{pid});
    EXPECT_EQ(kd_common::os::process_group_id(pid), int64_t{pid});
    EXPECT_NE(kd_common::os::process_session_id(pid), kd_common::os::process_session_id(self));
  }
}

TEST_F(StandInCopy, TerminatingTheRootLeavesItsChildren) {
  const std::string path = Install("velagc-terminate-root.exe");
  const std::wstring name = names_.back();
  const uint32_t root = Start(path, L"--stray", 2);

  EXPECT_TRUE(ph::terminate_process(0u));
  EXPECT_EQ(Named(name).size(), 3u);
  EXPECT_TRUE(ph::terminate_process(root));
  EXPECT_TRUE(WaitFor([&] { return !kd_common::os::process_is_running(root); }));
  EXPECT_EQ(Named(name).size(), 2u);
  EXPECT_EQ(ph::get_parent_process_id(root), -1);
}

TEST_F(StandInCopy, TerminatingByNameEndsEveryProcessWhoseNameBeginsWithIt) {
  const std::string first = Install("velacore.exe");
  const std::string second = Install("velacore.exe.old");
  const std::string other = Install("velacor.exe");
  Start(first, L"", 1);
  Start(second, L"", 0);
  Start(other, L"", 0);

  EXPECT_TRUE(ph::terminate_process(std::wstring()));
  EXPECT_TRUE(ph::terminate_process(std::wstring(L"VELACORE.exe")));
  EXPECT_TRUE(WaitFor([&] { return Named(L"velacore.exe").empty(); }));
  EXPECT_TRUE(WaitFor([&] { return Named(L"velacore.exe.old").empty(); }));
  EXPECT_EQ(Named(L"velacor.exe").size(), 1u);
}

TEST_F(StandInCopy, CommandLineComesBackWithItsArgumentsIntact) {
  const std::string path = Install("velagc-command-line.exe");
  const std::wstring command_line = L"--data=ABC \"two words\" back\\slash \"quo\\\"te\" last";
  const uint32_t root = Start(path, command_line, 0);

  const std::wstring read = ph::get_process_command_line(root);
  EXPECT_EQ(kd_common::split_command_line(read), kd_common::split_command_line(command_line));
  EXPECT_NE(read.find(L"data="), std::wstring::npos);
  EXPECT_EQ(ph::get_process_command_line(0), L"");
}

TEST_F(StandInCopy, AProcessWhoseExecutableWasRemovedKeepsItsName) {
  VELA_SKIP_ON_WINDOWS("removing the file of a running program");
  const std::string path = Install("velagc-removed.exe");
  const uint32_t root = Start(path, L"", 0);
  ASSERT_TRUE(fs::remove(path));

  EXPECT_EQ(ph::get_process_image_path(root), kd_common::ansi_to_wide(path));
  EXPECT_EQ(Named(names_.back()), std::vector<uint32_t>{root});
}

TEST_F(StandInCopy, AnEndedProcessNotYetReapedIsNotRunning) {
  VELA_SKIP_ON_WINDOWS("zombies in /proc");
  const std::string path = Install("velagc-zombie.exe");
  // Without client data it ends at once, with code 2.
  kd_common::os::unset_environment_variable("VELAGC_KEEP_INVALID");
  int error = 0;
  const int pid = kd_common::os::spawn_process_argv(path, {path}, std::string(), &error);
  ASSERT_GT(pid, 0);
  const uint32_t id = static_cast<uint32_t>(pid);
  ASSERT_TRUE(WaitFor([&] { return !kd_common::os::process_is_running(id); }));

  EXPECT_TRUE(fs::exists("/proc/" + std::to_string(pid)));  // still there, as a zombie
  EXPECT_TRUE(Named(names_.back()).empty());
  EXPECT_FALSE(ph::process_is_exist(names_.back()));
  EXPECT_EQ(ph::get_parent_process_id(id), -1);
  EXPECT_EQ(kd_common::os::wait_process(pid), 2);
}

TEST(ProcessHelper, CreateProcessReportsAMissingProgram) {
  vela_test::TempDir dir;
  ph::ProcessInformation info;
  errno = 0;
  EXPECT_FALSE(ph::create_process(kd_common::ansi_to_wide(dir.Join("missing.exe")), nullptr,
                                  nullptr, &info));
  EXPECT_EQ(errno, ENOENT);
}

TEST(ProcessHelper, TerminatingByNameNeverEndsTheCallerItself) {
  // A copy of this test program runs the child case below under a name of its own and asks
  // to end every process of that name: it must come back alive and exit normally.
  vela_test::TempDir dir;
  const std::string copy = dir.Join("self-terminate-check.exe");
  fs::copy_file(kd_common::os::executable_path(), copy);
  kd_common::os::set_environment_variable(kSelfTerminateVariable, "1");
  int error = 0;
  const int pid = kd_common::os::spawn_process_argv(
      copy, {copy, "--gtest_filter=ProcessHelperChild.TerminateOwnName"}, std::string(), &error);
  kd_common::os::unset_environment_variable(kSelfTerminateVariable);
  ASSERT_GT(pid, 0);
  const int status = kd_common::os::wait_process(pid);
  EXPECT_NE(status, kKilledStatus);
  EXPECT_EQ(status, 0);
}

TEST(ProcessHelperChild, TerminateOwnName) {
  if (std::getenv(kSelfTerminateVariable) == nullptr) GTEST_SKIP() << "run by the case above";
  EXPECT_TRUE(ph::terminate_process(kd_common::get_own_file_name()));
}

TEST(ProcessHelper, RunAndCaptureReadsTheOutputOfAProgramThatEnded) {
  VELA_SKIP_ON_WINDOWS("/bin/echo and /bin/pwd children");
  char buffer[256] = {0};
  const size_t got =
      ph::run_and_capture(buffer, sizeof(buffer), nullptr, L"/bin/echo", L"hello \"big world\"",
                          false, 5000);
  EXPECT_EQ(std::string(buffer, got), "hello big world\n");

  vela_test::TempDir dir;
  const std::wstring folder = kd_common::ansi_to_wide(dir.path());
  const size_t in_folder =
      ph::run_and_capture(buffer, sizeof(buffer), folder.c_str(), L"/bin/pwd", L"", false, 5000);
  EXPECT_EQ(std::string(buffer, in_folder), fs::canonical(dir.path()).string() + "\n");

  // The buffer's size bounds the read.
  EXPECT_EQ(ph::run_and_capture(buffer, 3, nullptr, L"/bin/echo", L"abcdef", false, 5000), 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST(ProcessHelper, RunAndCaptureReadsNothingFromAProgramStillRunning) {
  VELA_SKIP_ON_WINDOWS("/bin/sleep and /bin/echo children");
  char buffer[64];
  EXPECT_EQ(ph::run_and_capture(buffer, sizeof(buffer), nullptr, L"/bin/sleep", L"1", false, 50),
            0u);
  EXPECT_EQ(ph::run_and_capture(buffer, sizeof(buffer), nullptr, nullptr, L"", false, 50), 0u);
  EXPECT_EQ(ph::run_and_capture(nullptr, 10, nullptr, L"/bin/echo", L"x", false, 50), 0u);
}

TEST(ProcessHelper, RunAndCaptureLeavesNoZombieOfAProgramThatOutlivedItsTimeout) {
  VELA_SKIP_ON_WINDOWS("zombies in /proc of a /bin/sleep child");
  // The program is left running; once it ends it must be collected, not linger as our zombie.
  const uint32_t self = kd_common::os::current_process_id();
  const auto late_sleepers = [&] {
    std::vector<uint32_t> ids;
    std::vector<kd_common::os::ProcessEntry> processes;
    kd_common::os::list_processes(&processes);
    for (const kd_common::os::ProcessEntry& process : processes)
      if (process.parent_pid == self &&
          ph::get_process_command_line(process.pid).find(L"0.37") != std::wstring::npos)
        ids.push_back(process.pid);
    return ids;
  };
  char buffer[64];
  EXPECT_EQ(ph::run_and_capture(buffer, sizeof(buffer), nullptr, L"/bin/sleep", L"0.37", false, 1),
            0u);
  const std::vector<uint32_t> sleepers = late_sleepers();
  ASSERT_EQ(sleepers.size(), 1u);
  const std::string entry = "/proc/" + std::to_string(sleepers[0]);
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(entry); }));
}

TEST(ProcessHelper, MachineIdIsTheDigestOfAStableFingerprint) {
  // On Windows the first queries of a session may outlast their one-second limit while the
  // system starts its WMI service (under Wine nearly always): that answer is not compared.
  ph::machine_fingerprint();
  const std::string fingerprint = ph::machine_fingerprint();
  EXPECT_EQ(fingerprint.front(), '|');
  EXPECT_EQ(fingerprint.back(), '|');
  EXPECT_GE(std::count(fingerprint.begin(), fingerprint.end(), '|'), 5);
  EXPECT_LE(fingerprint.size(), 40950u);

  const std::string id = ph::get_machine_id();
  ASSERT_EQ(id.size(), 32u);
  EXPECT_TRUE(std::all_of(id.begin(), id.end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }));
  EXPECT_EQ(id, kd_common::md5_text_hex(fingerprint.c_str()));
  EXPECT_EQ(ph::get_machine_id(), id);
  EXPECT_EQ(ph::machine_fingerprint(), fingerprint);
}

TEST(ProcessHelper, DebugPrivilegeAnswersAsOnASystemWithout) {
  EXPECT_TRUE(ph::enable_debug_privilege(true));
  EXPECT_TRUE(ph::enable_debug_privilege(false));
}

}  // namespace
