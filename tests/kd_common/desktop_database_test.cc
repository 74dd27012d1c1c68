// update-desktop-database run on a menu folder: the real tool where it is installed, and
// stand-ins on PATH for a tool that is missing, fails or hangs.
#include "kd_common/os/desktop_database.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kd_common/os/desktop_entry.h"
#include "kd_common/os/program_search.h"
#include "support/engine_fixture.h"
#include "support/temp_dir.h"

namespace os = kd_common::os;

namespace {

// Used by the hanging case alone: the test waits out 300 ms there instead of the full default
// limit.
constexpr uint32_t kShortTimeoutMs = 300;

// PATH belongs to the whole process and a test leaves it at its last setting, so the fixture
// copies it before each test and puts it back after.
class DesktopDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

  // PATH holds only a folder with a stand-in tool running `script`.
  void UseStandIn(const std::string& script) {
    ASSERT_TRUE(vela_test::WriteFile(dir_.Join("bin/update-desktop-database"),
                                     "#!/bin/sh\n" + script + "\n", 0755));
    // PATH is replaced, not extended, so an installed tool cannot be picked instead. The scripts
    // can therefore use only shell builtins and full paths, as in /bin/sleep.
    setenv("PATH", dir_.Join("bin").c_str(), 1);
  }

  vela_test::TempDir dir_;
  std::string saved_path_;
};

TEST_F(DesktopDatabase, TheStandInsResultIsTold) {
  struct Case {
    const char* what;
    std::string script;  // "" for no tool on PATH
    os::DatabaseRefresh result;
    uint32_t timeout_ms = os::kDatabaseTimeoutMs;
  };
  // kill -9 $$ makes the shell kill itself, so there is no exit code, and that counts as kFailed
  // just like exit 3. With exec, sleep takes over the shell's process rather than running as its
  // child.
  const Case cases[] = {
      {"no tool on PATH", "", os::DatabaseRefresh::kToolMissing},
      {"succeeds", "exit 0", os::DatabaseRefresh::kDone},
      {"fails", "echo noise; echo more >&2; exit 3", os::DatabaseRefresh::kFailed},
      {"ends by a signal", "kill -9 $$", os::DatabaseRefresh::kFailed},
      // Never ends on its own: any limit is passed.
      {"hangs", "exec /bin/sleep 600", os::DatabaseRefresh::kTimedOut, kShortTimeoutMs},
  };
  for (const Case& c : cases) {
    if (c.script.empty()) {
      setenv("PATH", dir_.Join("empty").c_str(), 1);
    } else {
      UseStandIn(c.script);
    }
    EXPECT_EQ(os::refresh_desktop_database(dir_.Join("menu"), c.timeout_ms), c.result)
        << c.what;
  }
}

TEST_F(DesktopDatabase, TheToolGetsTheFolderAsItsOnlyArgument) {
  // printf repeats its format for each argument, so two arguments a and b would leave "a|b|",
  // while one leaves the folder and a single bar. The space, semicolon and $(x) in the name would
  // split or expand it if a shell read it as code.
  UseStandIn("printf '%s|' \"$@\" > \"$0.args\"");
  const std::string folder = dir_.Join("my menu; $(x)");
  ASSERT_EQ(os::refresh_desktop_database(folder), os::DatabaseRefresh::kDone);
  EXPECT_EQ(vela_test::ReadFile(dir_.Join("bin/update-desktop-database.args")), folder + "|");
}

TEST_F(DesktopDatabase, TheRealToolCachesTheSchemeOfAnEntry) {
  if (os::find_program("update-desktop-database").empty())
    GTEST_SKIP() << "update-desktop-database is not installed (package desktop-file-utils)";
  os::DesktopEntry entry;
  entry.name = "handler";
  entry.program = "/opt/vela/velalauncher.exe";
  entry.field_code = "%u";
  entry.mime_type = "x-scheme-handler/tarnlauncher";
  ASSERT_TRUE(vela_test::WriteFile(dir_.Join("menu/h.desktop"), os::desktop_entry_text(entry)));
  ASSERT_EQ(os::refresh_desktop_database(dir_.Join("menu")), os::DatabaseRefresh::kDone);
  EXPECT_NE(vela_test::ReadFile(dir_.Join("menu/mimeinfo.cache"))
                .find("x-scheme-handler/tarnlauncher=h.desktop;"),
            std::string::npos);
}

}  // namespace
