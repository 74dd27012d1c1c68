// What a real start leaves for the user's desktop besides the shortcut: the launcher's icon in
// the theme, and the handler of its URL scheme, which follows the installation that is there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher_fixture.h"

namespace vela_test {
namespace {

namespace fs = std::filesystem;

// Relative to the home folder. Its last part is also the name that mimeapps.list gives as the
// default for the scheme, so the two have to change together.
constexpr char kHandler[] = ".local/share/applications/tarnlauncher-url-handler.desktop";

class DesktopIntegration : public LauncherTest {
 protected:
  // A handler entry as an earlier launcher at `program` wrote it, and the default naming it.
  void RegisteredFrom(const std::string& program) {
    // Entry and default are written as a pair, since the default refers to the entry by file name.
    // The program itself is not created here: whether it exists is what the cases vary.
    WriteFile(Home(kHandler), "[Desktop Entry]\nType=Application\nName=URL:tarnlauncher protocol\n"
                              "Exec=" + program + " %u\nMimeType=x-scheme-handler/tarnlauncher;\n"
                              "NoDisplay=true\nX-Vela-Launcher=true\n");
    WriteFile(Home(".config/mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/tarnlauncher="
              "tarnlauncher-url-handler.desktop;\n");
  }
  // Returns the Exec value, or an empty string when no line after the first begins with "Exec=".
  // The search includes the line break before the key, so "TryExec=" does not match, and the 6
  // skips that break and the key. In "x\nExec=ab\n" the match is at 1 and the next break at 9, so
  // 9 - 1 - 6 = 2 characters are taken from position 7: "ab".
  std::string HandlerExec() const {
    const std::string entry = ReadFile(Home(kHandler));
    const size_t at = entry.find("\nExec=");
    return at == std::string::npos ? std::string()
                                   : entry.substr(at + 6, entry.find('\n', at + 1) - at - 6);
  }
};

TEST_F(DesktopIntegration, TheHandlerFollowsTheInstallationThatIsThere) {
  VELA_LINUX_BUILD_ONLY("XDG scheme handlers; the Windows build keeps any registered protocol");
  const std::string other = temp_.Join("other/velalauncher.exe");
  struct Case {
    const char* what;
    std::string registered_from;  // "" for no handler at all
    bool other_installed;
    std::string exec_after;
  };
  // The last two cases differ only in whether the registered program is still on disk. That alone
  // decides if the handler is kept or taken over.
  const Case cases[] = {
      {"none yet", "", false, Inst("velalauncher.exe") + " %u"},
      {"another installation that is there", other, true, other + " %u"},
      {"another installation since removed", other, false, Inst("velalauncher.exe") + " %u"},
  };
  StartService();
  for (const Case& c : cases) {
    // Each round starts without handler, default and second installation. If the program of the
    // second case stayed, the third would not find it removed.
    fs::remove_all(Home(".local/share/applications"));
    fs::remove(Home(".config/mimeapps.list"));
    fs::remove_all(temp_.Join("other"));
    if (!c.registered_from.empty()) RegisteredFrom(c.registered_from);
    if (c.other_installed) WriteFile(other, "#!/bin/sh\n", 0755);
    EXPECT_EQ(RunLauncher(), 0) << c.what;
    EXPECT_EQ(HandlerExec(), c.exec_after) << c.what;
  }
}

TEST_F(DesktopIntegration, TheIconAndTheEntriesNameEachOther) {
  VELA_LINUX_BUILD_ONLY("the hicolor theme and XDG entries; Windows shows the executable's icon");
  StartService();
  EXPECT_EQ(RunLauncher(), 0);
  for (const char* size : {"16x16", "32x32", "48x48", "256x256"}) {
    // A PNG file begins with one byte that is no letter, followed by "PNG", so the comparison
    // starts at position 1.
    const std::string icon = ReadFile(
        Home(std::string(".local/share/icons/hicolor/") + size + "/apps/velalauncher.png"));
    EXPECT_EQ(icon.substr(1, 3), "PNG") << size;
  }
  const std::string handler = ReadFile(Home(kHandler));
  const std::string shortcut = ReadFile(Home("Desktop/Vela游戏中心.desktop"));
  const std::string menu =
      ReadFile(Home(".local/share/applications/velalauncher-Vela游戏中心.desktop"));
  // The menu entry equals the shortcut byte for byte, so the loop below needs to look at only one
  // of the two.
  EXPECT_EQ(menu, shortcut);
  for (const std::string& entry : {handler, shortcut}) {
    // The bare name, without folder or extension, is looked up in the icon theme and leads to the
    // velalauncher.png files checked above. The line breaks on both sides make it a match of the
    // whole line.
    EXPECT_NE(entry.find("\nIcon=velalauncher\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nStartupWMClass=velalauncher\n"), std::string::npos) << entry;
  }
}

}  // namespace
}  // namespace vela_test
