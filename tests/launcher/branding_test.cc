// The channel branding step of a real start against the service stand-in: packages, logo copy,
// desktop shortcut and tray name, and what later starts keep or revert.
#include <gtest/gtest.h>

#include <filesystem>

#include "kd_common/profile.h"
#include "kd_common/text.h"
#include "launcher_fixture.h"

namespace vela_test {
namespace {

namespace fs = std::filesystem;

// File name of the shortcut under the product's own name. The first test plants it on the desktop
// and expects a start with a channel name to take it away.
const std::string kDefaultLink = "Vela游戏中心.desktop";

// SetUp publishes the two packages, Answer writes what the channel request returns, and the
// readers below look at what a start left behind. Answer can be called again between two starts,
// because it only rewrites a file in the release folder of the running service.
class Branding : public LauncherTest {
 protected:
  // A failed ASSERT here keeps the test body from running, so no test starts the launcher with
  // half a release. The sums are taken from the finished archives and therefore have to follow
  // both WriteZip calls.
  void SetUp() override {
    LauncherTest::SetUp();
    logo_ = "the channel's logo";
    ASSERT_TRUE(WriteZip(Release("skins/skinex.zip"), {{"logo.ico", logo_}, {"a.xml", "<x/>"}}));
    ASSERT_TRUE(WriteZip(Release("skins/skinun.zip"), {{"img/setup.png", "png"}}));
    // An object store's error document, kept as an ordinary file so that a package address can
    // lead to it.
    WriteFile(Release("skins/missing.xml"), "<Error><Code>NoSuchKey</Code></Error>");
    update_md5_ = Md5Hex(ReadFile(Release("skins/skinex.zip")));
    install_md5_ = Md5Hex(ReadFile(Release("skins/skinun.zip")));
    StartService();
  }

  void Answer(const ChannelAnswer& answer) {
    WriteFile(Release("channel.json"), ChannelAnswerJson(answer));
  }
  // The order is that of the answer's fields: address and sum of the update package, the same for
  // the install package, then shortcut name and tray name. The sums match the published archives,
  // so both packages are valid as served.
  ChannelAnswer Full(const std::string& shortcut, const std::string& tray) const {
    return {"@SERVICE@/skins/skinex.zip", update_md5_, "@SERVICE@/skins/skinun.zip",
            install_md5_, shortcut, tray};
  }
  std::string Desktop(const std::string& file) const { return Home("Desktop/" + file); }
  std::wstring Name(const std::string& file, const wchar_t* section) const {
    return kd_common::profile_read_string(kd_common::ansi_to_wide(Inst(file)), section, L"name",
                                          L"<none>", 256);
  }
  // Only the file name of the logo copy is recorded, without its folder, so it compares directly
  // with what LogoCopies returns.
  std::string RecordedLogo() const {
    return kd_common::wide_to_ansi(kd_common::profile_read_string(
        kd_common::ansi_to_wide(Inst("config/config.ini")), L"skin", L"logo", L"", 256));
  }
  // The copy's name is not known beforehand, so it is found by elimination: an .ico in res that is
  // not logo.ico. Directory order is unspecified, which does not matter while tests expect one
  // copy or none.
  std::vector<std::string> LogoCopies() const {
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(Inst("res")))
      if (entry.path().extension() == ".ico" && entry.path().filename() != "logo.ico")
        copies.push_back(entry.path().filename().string());
    return copies;
  }

  std::string logo_, update_md5_, install_md5_;
};

TEST_F(Branding, PackagesAndNamesAreTakenAndKeptWhileCurrent) {
  VELA_LINUX_BUILD_ONLY("XDG desktop entries; the Windows build makes .lnk shortcuts");
  Answer(Full("A", "T"));
  // This entry has its Exec path in quotes, while the entry checked below has it bare. Both forms
  // have to be recognised as starting this launcher, or the old link would stay beside the new
  // one.
  WriteFile(Desktop(kDefaultLink),
            "[Desktop Entry]\nName=Vela\nExec=\"" + Inst("velalauncher.exe") + "\"\n");
  EXPECT_EQ(RunLauncher(), 0);

  EXPECT_EQ(ReadFile(Inst("res/skinex.zip")), ReadFile(Release("skins/skinex.zip")));
  EXPECT_EQ(ReadFile(Inst("res/skinun.zip")), ReadFile(Release("skins/skinun.zip")));
  EXPECT_EQ(ReadFile(Inst("res/logo.ico")), logo_);
  const std::vector<std::string> copies = LogoCopies();
  // Fatal, because copies[0] is read next.
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(RecordedLogo(), copies[0]);
  EXPECT_EQ(ReadFile(Inst("res/" + copies[0])), logo_);

  const std::string link = ReadFile(Desktop("A.desktop"));
  // The line break at the end pins the whole value: nothing may follow the program's path.
  EXPECT_NE(link.find("Exec=" + Inst("velalauncher.exe") + "\n"), std::string::npos) << link;
  // The entry shows the separately named copy, not res/logo.ico.
  EXPECT_NE(link.find("Icon=" + Inst("res/" + copies[0]) + "\n"), std::string::npos) << link;
  EXPECT_FALSE(fs::exists(Desktop(kDefaultLink)));
  EXPECT_EQ(Name("channelconfig.cfg", L"shortcut"), L"A");
  EXPECT_EQ(Name("channelconfig.cfg", L"tray"), L"T");
  EXPECT_EQ(Requests("/skins/skinex.zip").size(), 1u);
  EXPECT_EQ(Requests("/skins/skinun.zip").size(), 1u);

  // The next start finds both packages current: nothing is fetched or unpacked again.
  EXPECT_EQ(RunLauncher(), 0);
  // Request counts add up over both starts. Two channel requests but still one fetch of each
  // package means that the second start asked, compared and left the files alone.
  EXPECT_EQ(Requests(kChannelPath).size(), 2u);
  EXPECT_EQ(Requests("/skins/skinex.zip").size(), 1u);
  EXPECT_EQ(Requests("/skins/skinun.zip").size(), 1u);
  // The copy has to keep its name too, since A.desktop holds its path as the icon.
  EXPECT_EQ(LogoCopies(), copies);
  EXPECT_TRUE(fs::exists(Desktop("A.desktop")));
}

TEST_F(Branding, AnAnswerWithoutPackagesRevertsTheBrandingButKeepsItsNames) {
  VELA_LINUX_BUILD_ONLY("XDG desktop entries; the Windows build makes .lnk shortcuts");
  Answer(Full("A", "T"));
  EXPECT_EQ(RunLauncher(), 0);
  ASSERT_EQ(LogoCopies().size(), 1u);

  // The four empty strings are address and sum of both packages, "B" is the new shortcut name, and
  // the last empty string leaves the tray without a name.
  Answer({"", "", "", "", "B", ""});
  EXPECT_EQ(RunLauncher(), 0);
  for (const char* file : {"res/skinex.zip", "res/skinun.zip", "res/logo.ico"})
    EXPECT_FALSE(fs::exists(Inst(file))) << file;
  EXPECT_TRUE(LogoCopies().empty());
  EXPECT_TRUE(fs::exists(Desktop("A.desktop")));  // an earlier name's shortcut stays
  // Without the channel's logo the entries show the launcher's own icon.
  EXPECT_NE(ReadFile(Desktop("B.desktop")).find("\nIcon=velalauncher\n"), std::string::npos);
  EXPECT_EQ(Name("channelconfig.cfg", L"shortcut"), L"B");
  // The menu follows the rename; its entry of the old name was ours and went.
  EXPECT_EQ(ReadFile(Home(".local/share/applications/velalauncher-B.desktop")),
            ReadFile(Desktop("B.desktop")));
  EXPECT_FALSE(fs::exists(Home(".local/share/applications/velalauncher-A.desktop")));
  // The icon every entry names is in the user's theme.
  for (const char* size : {"16x16", "48x48", "256x256"})
    EXPECT_TRUE(fs::exists(Home(std::string(".local/share/icons/hicolor/") + size +
                                "/apps/velalauncher.png")))
        << size;
  // An empty tray name does not keep the earlier "T": the product's own name is recorded instead.
  EXPECT_EQ(Name("channelconfig.cfg", L"tray"), L"Vela游戏中心");
}

TEST_F(Branding, AMissingObjectKeepsTheUpdatePackageWeHave) {
  Answer(Full("A", "T"));
  EXPECT_EQ(RunLauncher(), 0);
  const std::string stored = ReadFile(Inst("res/skinex.zip"));
  ChannelAnswer answer = Full("A", "T");
  // Only the update package changes; the install package stays the one already stored.
  answer.update_url = "@SERVICE@/skins/missing.xml";
  // This sum fits neither the stored package, so a fetch is due, nor the error document that the
  // fetch brings, so the answer cannot pass for the package.
  answer.update_md5 = Md5Hex("a newer package");
  Answer(answer);
  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(ReadFile(Inst("res/skinex.zip")), stored);
  // One line for two starts: the first fetched its packages without this error.
  EXPECT_EQ(LogCount("recv error[<Error><Code>NoSuchKey</Code></Error>]"), 1);
}

TEST_F(Branding, AUsersOwnEntryNamedLikeTheShortcutIsLeftByteForByte) {
  VELA_LINUX_BUILD_ONLY("XDG desktop entries; the Windows build makes .lnk shortcuts");
  // The CRLF line ends would betray a start that parsed the entry and wrote it back with its own
  // line ends.
  const std::string firefox =
      "[Desktop Entry]\r\nType=Application\r\nName=Firefox\r\nExec=firefox %u\r\n"
      "Icon=firefox\r\n";
  WriteFile(Desktop("firefox.desktop"), firefox);
  Answer(Full("firefox", "T"));
  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(ReadFile(Desktop("firefox.desktop")), firefox);
  EXPECT_EQ(LogCount("desktop entry not ours, left[" + Desktop("firefox.desktop") + "]"), 1);
  // The name is recorded although no shortcut could be made under it, and the client still starts.
  EXPECT_EQ(Name("channelconfig.cfg", L"shortcut"), L"firefox");
  EXPECT_FALSE(WaitForClientStarts(1).empty());
}

// Joined to the desktop folder, "../evil" would give evil.desktop in the home folder, one level
// up. A file already stands there, so that an overwrite would show. The refusal concerns the
// shortcut alone: the tray name of the same answer is still taken.
TEST_F(Branding, AShortcutNameThatIsAPathIsRefused) {
  WriteFile(Home("evil.desktop"), "the user's");
  Answer(Full("../evil", "T"));
  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(ReadFile(Home("evil.desktop")), "the user's");
  EXPECT_TRUE(ListFilesBelow(Home("Desktop")).empty());
  EXPECT_EQ(LogCount("shortcut name refused[../evil]"), 1);
  EXPECT_EQ(Name("channelconfig.cfg", L"tray"), L"T");
}

TEST_F(Branding, TheCommonDesktopSettingNamesWhereTheShortcutGoes) {
  VELA_LINUX_BUILD_ONLY("XDG desktop entries; the Windows build makes .lnk shortcuts");
  struct Case {
    std::string setting;
    std::string folder;  // where the shortcut is expected
  };
  const Case cases[] = {
      {temp_.Join("public"), temp_.Join("public")},
      {"relative/desk", Home("Desktop")},  // only an absolute folder is taken
  };
  for (const Case& c : cases) {
    // Both folders go before each round. Otherwise an A.desktop that the first round had wrongly
    // left in Desktop would satisfy the second, which expects it there.
    fs::remove_all(temp_.Join("public"));
    fs::remove_all(Home("Desktop"));
    Answer(Full("A", "T"));
    UseApiBase(service_.http_base());
    // The section is appended to the settings already in the file, which stay in force for the
    // start.
    WriteFile(Inst("settings.ini"),
              ReadFile(Inst("settings.ini")) + "[Client]\nCommonDesktop=" + c.setting + "\n");
    EXPECT_EQ(RunLauncher(), 0);
    const std::string link = ReadFile(c.folder + "/A.desktop");
    EXPECT_NE(link.find("Exec=" + Inst("velalauncher.exe") + "\n"), std::string::npos)
        << c.setting;
    // The shortcut has to be the only file there, so a second one under the product's own name
    // would fail.
    EXPECT_EQ(ListFilesBelow(c.folder), std::vector<std::string>{"A.desktop"}) << c.setting;
  }
  // Counted after both rounds: the absolute folder gave no such line, the relative one gave it
  // once.
  EXPECT_EQ(LogCount("common desktop not absolute, ignored[relative/desk]"), 1);
}

TEST_F(Branding, TheChannelNameIsSentPercentEncoded) {
  // A blank and an ampersand: sent as it is, the "&" would end the value and begin another query
  // parameter. The whole query is compared, so "my chan&x" has to arrive as my%20chan%26x with
  // nothing after it.
  WriteFile(Inst("channelconfig.cfg"), "[channel]\nfrom=my chan&x\n");
  EXPECT_EQ(RunLauncher(), 0);
  const std::vector<Json::Value> requests = Requests(kChannelPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["query"].asString(), "packageName=my%20chan%26x");
}

}  // namespace
}  // namespace vela_test
