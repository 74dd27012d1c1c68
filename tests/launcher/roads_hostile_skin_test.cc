// A channel skin made to fill the disk or the memory, through the real launcher: a logo that
// inflates to a gibibyte is refused with its package and the built-in skin draws the window;
// pictures of 4096 x 4096 are refused one by one and both windows draw the rest.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/channel_answer.h"
#include "ui_toolkit/canvas.h"
#include "window_fixture.h"

namespace vela_test {
namespace {

namespace fs = std::filesystem;

// What the channel skin's pictures are filled with; nothing in the built-in skin or the channel
// layouts paints it at a window's centre.
constexpr uint32_t kPictureColour = 0xff00ff00u;

// Bytes of every file below folder.
uintmax_t FolderBytes(const std::string& folder) {
  uintmax_t bytes = 0;
  for (const std::string& name : ListFilesBelow(folder))
    bytes += fs::file_size(folder + "/" + name);
  return bytes;
}

// The layouts of a channel skin whose pages and dialog are plain kChannelSkinColour, under a
// picture named by picture_folder ("" for none): "update.png", "launch.png", "dialog.png".
std::vector<ZipMember> ChannelLayouts(const std::string& picture_folder) {
  auto image = [&](const char* file) {
    return picture_folder.empty() ? std::string()
                                  : " bkimage=\"" + picture_folder + "/" + file + "\"";
  };
  auto page = [&](const char* file) {
    return "<VerticalLayout bkcolor=\"#ffff00ff\"" + image(file) + "><Control/></VerticalLayout>\n";
  };
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string main_layout = head +
                                  "<Window size=\"730,500\">\n<TabLayout name=\"MainTab\">\n" +
                                  page("update.png") + page("launch.png") +
                                  "</TabLayout>\n</Window>\n";
  const std::string dialog_layout =
      head + "<Window size=\"328,180\">\n<VerticalLayout bkcolor=\"#ffff00ff\"" +
      image("dialog.png") +
      ">\n<Button name=\"cancel_btn\" float=\"true\" pos=\"24,140,0,0\" width=\"60\""
      " height=\"30\"/>\n<Button name=\"retry_btn\" float=\"true\" pos=\"244,140,0,0\""
      " width=\"60\" height=\"30\"/>\n</VerticalLayout>\n</Window>\n";
  return {{"layout/MainWnd.xml", main_layout}, {"layout/FailedDlg.xml", dialog_layout}};
}

// ChannelLayouts under pictures of side x side in kPictureColour, and a logo.
bool WriteBigPictureSkin(const std::string& path, const std::string& folder, int side) {
  const std::string picture = folder + "/big.png";
  fs::create_directories(folder);
  const bool drawn = ui::RenderToPng(
      side, side,
      [&](ui::Canvas& canvas) { canvas.FillRect({0, 0, side, side}, kPictureColour); }, picture);
  if (!drawn) return false;
  const std::string png = ReadFile(picture);
  std::vector<ZipMember> entries = ChannelLayouts("big");
  for (const char* name : {"big/update.png", "big/launch.png", "big/dialog.png"})
    entries.push_back({name, png});
  entries.push_back({"logo.ico", "the channel's logo"});
  return WriteZip(path, entries);
}

class HostileSkin : public WindowRoadTest {
 protected:
  // Serves the release folder's skins/skinex.zip as the channel's update skin.
  void OfferSkin() {
    const std::string package = Release("skins/skinex.zip");
    WriteFile(Release("channel.json"),
              ChannelAnswerJson({"@SERVICE@/skins/skinex.zip", Md5Hex(ReadFile(package)), "", "",
                                 "A", "T"}));
  }
  // The update road ran to its end: files installed, the client started with a valid argument.
  void ExpectTheUpdateCompleted() {
    EXPECT_EQ(ReadFile(Inst("game.dat")), "game data 2");
    const std::vector<ClientStart> starts = WaitForClientStarts(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(starts[0].valid);
  }
};

TEST_F(HostileSkin, ALogoThatInflatesToAGibibyteIsRefusedAndTheBuiltInSkinDrawsTheWindow) {
  PublishNextRelease(true, 4096);
  // Zeros deflate about a thousand to one: a gibibyte of logo in a package of one mebibyte.
  std::vector<ZipMember> entries = ChannelLayouts("");
  entries.push_back({"logo.ico", std::string()});
  entries.back().zeros = uint64_t{1} << 30;
  ASSERT_TRUE(WriteZip(Release("skins/skinex.zip"), entries));
  ASSERT_LT(fs::file_size(Release("skins/skinex.zip")), 2u << 20);
  OfferSkin();
  StartService();

  EXPECT_EQ(RunLauncher(), 0);
  ExpectTheUpdateCompleted();
  EXPECT_FALSE(FileExists(Inst("res/skinex.zip")));
  EXPECT_FALSE(FileExists(Inst("res/logo.ico")));
  EXPECT_LT(FolderBytes(Inst("res")), 64u << 10);
  EXPECT_EQ(LogCount("entry past the bound of 4194304 bytes: logo.ico"), 1);
  EXPECT_EQ(LogCount("skin package refused"), 1);
  // The built-in skin, not the channel's plain colour.
  const std::vector<std::string> shots = Snapshots(kMainClass);
  ASSERT_FALSE(shots.empty());
  for (const std::string& shot : shots) EXPECT_NE(PngCentrePixel(shot), kChannelSkinColour);
  EXPECT_EQ(LogCount("skin config error!!"), 0);
}

TEST_F(HostileSkin, PicturesOf4096SquareAreRefusedAndBothWindowsDrawTheRest) {
  PublishNextRelease(true, 300000);
  SetEnv("VELA_UI_DIALOG_ANSWER", "1");
  ASSERT_TRUE(WriteBigPictureSkin(Release("skins/skinex.zip"), temp_.Join("art"), 4096));
  OfferSkin();
  // The first transfer breaks off: the failure dialog shows, and retry completes the update.
  StartService({"--drop-after", "100000", "--drop-times", "1"});

  EXPECT_EQ(RunLauncher(), 0);
  ExpectTheUpdateCompleted();
  EXPECT_EQ(ReadFile(Inst("res/skinex.zip")), ReadFile(Release("skins/skinex.zip")));
  // Each window asks for its pictures once; each is refused from its header.
  EXPECT_GE(LogCount("picture refused, 4096x4096 is past 4194304 pixels: big/"), 2);
  const std::vector<std::string> pages = Snapshots(kMainClass);
  const std::vector<std::string> dialogs = Snapshots(kDialogClass);
  ASSERT_FALSE(pages.empty());
  ASSERT_FALSE(dialogs.empty());
  for (const std::vector<std::string>* shots : {&pages, &dialogs})
    for (const std::string& shot : *shots) EXPECT_EQ(PngCentrePixel(shot), kChannelSkinColour);
}

}  // namespace
}  // namespace vela_test
