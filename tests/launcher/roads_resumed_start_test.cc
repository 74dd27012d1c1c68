// The resumed start: a launcher started with the resume argument (as an updater copy starts the
// launcher's next run) goes straight to its window with the page the argument names, asks for no
// version and never hands over, not even when the list replaces the launcher itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "window_fixture.h"

namespace vela_test {
namespace {

namespace fs = std::filesystem;

struct ResumeCase {
  const char* what;
  int update_type;
  int width;  // of the main window's snapshots at 96 DPI
  int height;
};

class ResumedStart : public RoadTest, public ::testing::WithParamInterface<ResumeCase> {};
using ResumedStartRoad = RoadTest;

TEST_P(ResumedStart, OpensThePageItNamesAndUpdatesWithoutAskingForTheVersion) {
  PublishNextRelease(true, 4096);
  StartService();

  const int launcher = SpawnLauncher({ResumeArgument(GetParam().update_type, "续传的说明")});
  ASSERT_GT(launcher, 0);
  EXPECT_EQ(kd_common::os::wait_process(launcher), 0);

  EXPECT_TRUE(Requests(kVersionPath).empty());
  EXPECT_EQ(Requests("/update.xml").size(), 1u);
  EXPECT_EQ(ReadFile(Inst("game.dat")), "game data 2");
  EXPECT_EQ(ReadFile(Inst("data/level.dat")), LevelData(4096));
  const std::vector<ClientStart> starts = WaitForClientStarts(1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].valid);

  const std::vector<std::string> shots = Snapshots(kMainClass);
  ASSERT_FALSE(shots.empty());
  for (const std::string& shot : shots)
    EXPECT_EQ(PngSize(shot), std::make_pair(GetParam().width, GetParam().height)) << shot;
  EXPECT_TRUE(Snapshots(kDialogClass).empty());
  EXPECT_EQ(LogCount("\"update_type\":" + std::to_string(GetParam().update_type)), 1);
  EXPECT_FALSE(fs::exists(Inst("__update__.exe")));
}

INSTANTIATE_TEST_SUITE_P(Pages, ResumedStart,
                         ::testing::Values(ResumeCase{"UpdatePage", 1, 730, 500},
                                           ResumeCase{"LaunchPage", 3, 180, 180}),
                         [](const ::testing::TestParamInfo<ResumeCase>& info) {
                           return std::string(info.param.what);
                         });

// A list that replaces the launcher would make a normal start hand over; the resumed one
// installs the next launcher over itself and starts the client.
TEST_F(ResumedStartRoad, NeverHandsOverAgain) {
  WriteFile(Inst("config/config.ini"), "[Install]\nflag=1\n");
  const std::string product = temp_.Join("product");
  WriteFile(product + "/velalauncher.exe", NextLauncher());
  WriteFile(product + "/velagc.exe", ReadFile(Inst("velagc.exe")));
  ASSERT_TRUE(Publish(temp_.Join("release"),
                      {"--product", product, "--release-version", "1900", "--notes", "notes"}));
  StartService();

  const int launcher = SpawnLauncher({ResumeArgument(1, "notes")});
  ASSERT_GT(launcher, 0);
  EXPECT_EQ(kd_common::os::wait_process(launcher), 0);

  EXPECT_TRUE(ReadFile(Inst("velalauncher.exe")) == NextLauncher());
  ASSERT_EQ(WaitForClientStarts(1).size(), 1u);
  EXPECT_TRUE(Requests(kVersionPath).empty());
  EXPECT_EQ(LogCount("RenameLaunch"), 0);
  EXPECT_TRUE(LinesOf("__update__").empty());
  EXPECT_FALSE(fs::exists(Inst("__update__.exe")));
  // Only the one launcher ran: the client was its start, not a relaunch's.
  EXPECT_EQ(LogCount("argc = "), 1);
}

// An argument that does not decode to the resume document is no resume: a normal start.
TEST_F(ResumedStartRoad, AnArgumentThatIsNoResumeArgumentGivesANormalStart) {
  StartService();
  const std::string key = kd_common::build_settings::kDataKey;
  const std::string plain = "[\"not\", \"an object\"]\n";
  for (const std::string& argument :
       {std::string("not hex at all"),
        kd_common::EncryptToHex(plain.data(), plain.size(), key.data(), key.size())}) {
    SCOPED_TRACE(argument);
    const size_t before = Requests(kVersionPath).size();
    const int launcher = SpawnLauncher({argument});
    ASSERT_GT(launcher, 0);
    EXPECT_EQ(kd_common::os::wait_process(launcher), 0);
    EXPECT_EQ(Requests(kVersionPath).size(), before + 1);
  }
  // Nothing to update: the client started, no window.
  EXPECT_FALSE(WaitForClientStarts(1).empty());
  EXPECT_EQ(LogCount("max_dpi = "), 0);
}

}  // namespace
}  // namespace vela_test
