// An update killed after its last file but before its keys: every file is current and nothing
// is recorded. The next start of the real launcher records the installation and starts the
// client.
#include <gtest/gtest.h>

#include <string>

#include "kd_common/profile.h"
#include "kd_common/text.h"
#include "launcher_fixture.h"

namespace vela_test {
namespace {

class UnrecordedInstall : public LauncherTest {
 protected:
  std::string ConfigValue(const wchar_t* section, const wchar_t* key) const {
    return kd_common::wide_to_utf8(kd_common::profile_read_string(
        kd_common::ansi_to_wide(Inst("config/config.ini")), section, key, L"<missing>", 256));
  }
};

TEST_F(UnrecordedInstall, IsRecordedByTheNextStart) {
  const std::string product = temp_.Join("product");
  WriteFile(product + "/game.dat", "game data");
  WriteFile(product + "/data/level.dat", "level data");
  ASSERT_TRUE(Publish(temp_.Join("release"),
                      {"--product", product, "--release-version", "1900", "--notes", "notes"}));
  StartService();
  // What the killed run left: the release's files, no keys.
  WriteFile(Inst("game.dat"), "game data");
  WriteFile(Inst("data/level.dat"), "level data");

  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(WaitForClientStarts(1).size(), 1u);
  EXPECT_EQ(ConfigValue(L"Install", L"flag"), "1");
  EXPECT_EQ(ConfigValue(L"AutoUpdate", L"GrayState"), "0");
  EXPECT_EQ(ConfigValue(L"AutoUpdate", L"GrayUpdate"), "0");
  EXPECT_EQ(LogCount("every file of the release is installed: recording it"), 1);
  EXPECT_EQ(LogCount("no window available"), 0);
}

}  // namespace
}  // namespace vela_test
