// An installation the launcher cannot write to (a read-only mount): the start still runs its
// road, says in one line on the standard error where its log went, and logs to the user's state
// folder instead of pv_log. The folder is made read-only by a bind mount in a mount namespace of
// the launcher's own (unshare --mount), which stops root as well, where a mode would not.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "launcher_fixture.h"

namespace vela_test {
namespace {

namespace fs = std::filesystem;

// The launcher with the installation folder remounted read-only first (when asked) and its
// standard error in a file. Exit 90: the folder could still be written; 91: no mount namespace.
constexpr const char kStartScript[] =
    "if [ \"$4\" = ro ]; then"
    "  mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" \"$1\" || exit 91;"
    "  if touch \"$1/.writable\" 2>/dev/null; then exit 90; fi;"
    "fi;"
    "exec \"$2\" 2>\"$3\"";

constexpr int kStillWritable = 90;
constexpr int kNoNamespace = 91;

struct ReadOnlyCase {
  const char* name;
  bool read_only;
  const char* state_home;  // XDG_STATE_HOME below the test folder; "" unset; "./": as it is
  const char* log_dir;     // where the day file must be, below the test folder
  const char* said;        // what the standard error's one line must hold; "" no line at all
};

void PrintTo(const ReadOnlyCase& c, std::ostream* out) { *out << c.name; }

class ReadOnlyInstall : public LauncherTest, public ::testing::WithParamInterface<ReadOnlyCase> {
 protected:
  // Runs the launcher to its end; its exit status, or kNoNamespace.
  int RunLauncherOnMount(bool read_only) {
    const std::vector<std::string> argv = {"/usr/bin/unshare", "--mount", "--propagation",
                                           "private", "/bin/sh", "-c", kStartScript, "sh",
                                           temp_.Join("inst"), Inst("velalauncher.exe"),
                                           Stderr(), read_only ? "ro" : "rw"};
    int error = 0;
    const int pid = kd_common::os::spawn_process_argv(argv[0], argv, std::string(), &error);
    return pid > 0 ? kd_common::os::wait_process(pid) : kNoNamespace;
  }
  std::string Stderr() const { return temp_.Join("stderr.txt"); }

  // Every line of the day files in dir.
  static std::string DayFiles(const std::string& dir) {
    std::string text;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
      if (it->path().filename().string().rfind("velalauncher_log", 0) == 0)
        text += ReadFile(it->path().string());
    return text;
  }
};

TEST_P(ReadOnlyInstall, LogsWhereItCanAndSaysSoOnce) {
  VELA_LINUX_BUILD_ONLY("the state folder is the Linux form; Windows keeps pv_log");
  const ReadOnlyCase& c = GetParam();
  const std::string state_home = std::string(c.state_home).rfind("./", 0) == 0
                                     ? std::string(c.state_home)
                                     : temp_.Join(c.state_home);
  if (*c.state_home) {
    SetEnv("XDG_STATE_HOME", state_home);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
  StartService();

  const int status = RunLauncherOnMount(c.read_only);
  unsetenv("XDG_STATE_HOME");
  if (status == kNoNamespace) GTEST_SKIP() << "no mount namespace for this user";
  ASSERT_NE(status, kStillWritable) << "the read-only mount could still be written";
  EXPECT_EQ(status, 0);

  std::istringstream said(ReadFile(Stderr()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(said, line);) lines.push_back(line);
  if (*c.said) {
    ASSERT_EQ(lines.size(), 1u) << ReadFile(Stderr());
    EXPECT_NE(lines[0].find(c.said), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(Inst("pv_log")), std::string::npos) << lines[0];
  } else {
    EXPECT_TRUE(lines.empty()) << ReadFile(Stderr());
  }

  // The start ran its road (the failed client start or the launch) and logged it.
  const std::string log = *c.log_dir ? DayFiles(temp_.Join(c.log_dir)) : std::string();
  if (*c.log_dir) {
    EXPECT_NE(log.find(u8"开始"), std::string::npos) << c.log_dir;
    EXPECT_NE(log.find("[CoreWrapper::LaunchMainExe]"), std::string::npos) << log;
  }
  EXPECT_EQ(fs::exists(Inst("pv_log")), !c.read_only);
  if (!c.read_only) EXPECT_FALSE(fs::exists(state_home + "/vela"));
  if (c.read_only && *c.log_dir)
    EXPECT_NE(log.find("cannot be written: this start logs here"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ReadOnlyInstall,
    ::testing::Values(
        ReadOnlyCase{"StateHomeSet", true, "state", "state/vela", "this start logs to"},
        ReadOnlyCase{"StateHomeUnset", true, "", "home/.local/state/vela", "this start logs to"},
        ReadOnlyCase{"StateHomeRelative", true, "./relative", "home/.local/state/vela",
                     "this start logs to"},
        // Nowhere to write at all: the line says so and the start goes on.
        ReadOnlyCase{"StateHomeReadOnlyToo", true, "inst/state", "", "this start has no log"},
        ReadOnlyCase{"WritableInstallation", false, "state", "inst/pv_log", ""}),
    [](const ::testing::TestParamInfo<ReadOnlyCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace vela_test
