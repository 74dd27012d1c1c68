// The channel branding on every road: whichever way a start goes, the launcher that does the
// start-up takes the channel's packages, logo, shortcut and tray name first, and every window it
// or its updater copy opens afterwards is drawn from the channel's skin.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kd_common/process/process_helper.h"
#include "kd_common/profile.h"
#include "support/channel_answer.h"
#include "window_fixture.h"

namespace vela_test {
namespace {

namespace fs = std::filesystem;

enum class Road { kNoUpdate, kFailedCheck, kUpdatePage, kLaunchPage, kRetry, kHandOver, kResumed };

struct BrandingCase {
  const char* what;
  Road road;
  size_t channel_requests;  // one per launcher that does the start-up
  bool main_window;         // the main window showed (and must show the channel's skin)
  bool dialog;              // the failure dialog showed (likewise)
};

class BrandingOnEachRoad : public RoadTest, public ::testing::WithParamInterface<BrandingCase> {
 protected:
  const BrandingCase& Case() const { return GetParam(); }

  void Prepare() {
    switch (Case().road) {
      case Road::kNoUpdate:
        break;
      case Road::kFailedCheck:  // the version answer is no JSON (7) and the client is missing
        WriteFile(Release("version.json"), "no json");
        fs::remove(Inst("velagc.exe"));
        break;
      case Road::kUpdatePage:
      case Road::kResumed:
        PublishNextRelease(true, 4096);
        break;
      case Road::kLaunchPage:
        PublishNextRelease(false, 4096);
        break;
      case Road::kRetry:
        PublishNextRelease(true, 300000);
        SetEnv("VELA_UI_DIALOG_ANSWER", "1");
        break;
      case Road::kHandOver: {
        WriteFile(Inst("config/config.ini"), "[Install]\nflag=1\n");
        const std::string product = temp_.Join("product");
        WriteFile(product + "/velalauncher.exe", NextLauncher());
        WriteFile(product + "/velagc.exe", ReadFile(Inst("velagc.exe")));
        ASSERT_TRUE(Publish(temp_.Join("release"),
                            {"--product", product, "--release-version", "1900",
                             "--notes", "notes"}));
        break;
      }
    }
    // The channel's answer, written after the release (the publisher writes one of its own).
    ASSERT_TRUE(WriteChannelSkin(Release("skins/skinex.zip"), kLogo));
    ASSERT_TRUE(WriteZip(Release("skins/skinun.zip"), {{"img/setup.png", "png"}}));
    WriteFile(Release("channel.json"),
              ChannelAnswerJson({"@SERVICE@/skins/skinex.zip",
                                 Md5Hex(ReadFile(Release("skins/skinex.zip"))),
                                 "@SERVICE@/skins/skinun.zip",
                                 Md5Hex(ReadFile(Release("skins/skinun.zip"))), "A", "T"}));
    if (Case().road == Road::kRetry) {
      StartService({"--drop-after", "100000", "--drop-times", "1"});
    } else {
      StartService();
    }
  }

  void Start() {
    if (Case().road == Road::kResumed) {
      const int launcher = SpawnLauncher({ResumeArgument(1, "notes")});
      ASSERT_GT(launcher, 0);
      EXPECT_EQ(kd_common::os::wait_process(launcher), 0);
      return;
    }
    EXPECT_EQ(RunLauncher(), 0);
    if (Case().road == Road::kHandOver) {
      // The road ends with the next launcher's start of the client, after the copy.
      EXPECT_EQ(WaitForClientStarts(1).size(), 1u);
      EXPECT_TRUE(WaitUntil([] {
        return !kd_common::process_helper::process_is_exist(L"__update__.exe");
      }, 30));
    }
  }

  std::wstring Name(const wchar_t* section) const {
    return kd_common::profile_read_string(kd_common::ansi_to_wide(Inst("channelconfig.cfg")),
                                          section, L"name", L"<none>", 256);
  }

  static constexpr const char* kLogo = "the channel's logo";
};

TEST_P(BrandingOnEachRoad, IsTakenBeforeTheRoadAndDrawsItsWindows) {
  Prepare();
  Start();

  EXPECT_EQ(Requests(kChannelPath).size(), Case().channel_requests);
  // Fetched once: a later launcher on the same road finds the packages current.
  EXPECT_EQ(Requests("/skins/skinex.zip").size(), 1u);
  EXPECT_EQ(Requests("/skins/skinun.zip").size(), 1u);
  EXPECT_EQ(ReadFile(Inst("res/skinex.zip")), ReadFile(Release("skins/skinex.zip")));
  EXPECT_EQ(ReadFile(Inst("res/skinun.zip")), ReadFile(Release("skins/skinun.zip")));
  EXPECT_EQ(ReadFile(Inst("res/logo.ico")), kLogo);
  EXPECT_TRUE(ShortcutStartsLauncher("A"));
  EXPECT_EQ(Name(L"shortcut"), L"A");
  EXPECT_EQ(Name(L"tray"), L"T");

  const std::vector<std::string> pages = Snapshots(kMainClass);
  const std::vector<std::string> dialogs = Snapshots(kDialogClass);
  EXPECT_EQ(!pages.empty(), Case().main_window);
  EXPECT_EQ(!dialogs.empty(), Case().dialog);
  for (const std::vector<std::string>* shots : {&pages, &dialogs})
    for (const std::string& shot : *shots)
      EXPECT_EQ(PngCentrePixel(shot), kChannelSkinColour) << shot;
  EXPECT_EQ(LogCount("skin config error!!"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, BrandingOnEachRoad,
    ::testing::Values(BrandingCase{"NoUpdate", Road::kNoUpdate, 1, false, false},
                      BrandingCase{"FailedCheckAndFailedStart", Road::kFailedCheck, 1, false, true},
                      BrandingCase{"UpdatePage", Road::kUpdatePage, 1, true, false},
                      BrandingCase{"LaunchPage", Road::kLaunchPage, 1, true, false},
                      BrandingCase{"FailureAndRetry", Road::kRetry, 1, true, true},
                      // The copy leaves branding alone; the next launcher brands again.
                      BrandingCase{"HandOver", Road::kHandOver, 2, true, false},
                      BrandingCase{"ResumedStart", Road::kResumed, 1, true, false}),
    [](const ::testing::TestParamInfo<BrandingCase>& info) {
      return std::string(info.param.what);
    });

}  // namespace
}  // namespace vela_test
