// Desktop entries (shortcuts) and the URL-scheme handler registration, in temp XDG folders.
#include "kd_common/os/desktop_entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/engine_fixture.h"
#include "support/servers.h"

namespace fs = std::filesystem;
namespace os = kd_common::os;

namespace {

bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(DesktopEntry, ValuesAreEscapedSoNoneCanAddALineOrAKey) {
  struct Case {
    os::DesktopEntry entry;
    std::vector<std::string> lines;
  };
  os::DesktopEntry plain;
  plain.name = "Vela游戏中心";
  plain.program = "/opt/vela/velalauncher.exe";
  plain.working_dir = "/opt/vela";
  os::DesktopEntry hostile;
  hostile.name = " A\nExec=evil";
  hostile.program = "/opt/my app/run$1.exe";
  hostile.arguments = {"50%", "say \"hi\"", "back\\slash"};
  hostile.comment = "tab\there";
  os::DesktopEntry handler;
  handler.name = "URL:tarnlauncher protocol";
  handler.program = "/p/l.exe";
  handler.field_code = "%u";
  handler.mime_type = "x-scheme-handler/tarnlauncher";
  handler.no_display = true;
  const Case cases[] = {
      {plain,
       {"[Desktop Entry]", "Type=Application", "Name=Vela游戏中心",
        "Exec=/opt/vela/velalauncher.exe", "Path=/opt/vela", "Terminal=false"}},
      {hostile,
       {"Name=\\sA\\nExec=evil",
        "Exec=\"/opt/my app/run\\\\$1.exe\" 50%% \"say \\\\\"hi\\\\\"\" \"back\\\\\\\\slash\"",
        "Comment=tab\\there"}},
      {handler,
       {"Exec=/p/l.exe %u", "MimeType=x-scheme-handler/tarnlauncher;", "NoDisplay=true"}},
  };
  for (const Case& c : cases) {
    const std::string text = os::desktop_entry_text(c.entry);
    for (const std::string& line : c.lines)
      EXPECT_TRUE(HasLine(text, line)) << line << "\n" << text;
    EXPECT_EQ(text.find("\nExec=evil"), std::string::npos);
  }
}

TEST(DesktopEntry, FileNamesStayInTheirFolder) {
  EXPECT_EQ(os::desktop_file_name("Vela"), "Vela.desktop");
  EXPECT_EQ(os::desktop_file_name("../a/b"), ".._a_b.desktop");
  EXPECT_EQ(os::desktop_file_name(""), "_.desktop");
  // A long name is cut on a character boundary within the file-name limit.
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "游";
  const std::string file = os::desktop_file_name(long_name);
  EXPECT_LE(file.size(), 255u);
  EXPECT_EQ((file.size() - 8) % 3, 0u);
}

TEST(DesktopEntry, ShortcutTakesItsNameAndFolderFromTheTargetWhenNotGiven) {
  vela_test::TempDir dir;
  EXPECT_FALSE(os::create_desktop_shortcut("/p/app.exe", "", "", {}, "", "", ""));
  ASSERT_TRUE(os::create_desktop_shortcut("/p/app.exe", dir.path(), "", {}, "", "", ""));
  const std::string text = vela_test::ReadFile(dir.Join("app.desktop"));
  EXPECT_TRUE(HasLine(text, "Name=app"));
  EXPECT_TRUE(HasLine(text, "Path=/p"));
  EXPECT_EQ(fs::status(dir.Join("app.desktop")).permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);

  ASSERT_TRUE(os::create_desktop_shortcut("/p/app.exe", dir.path(), "Named", {}, "/w", "About",
                                          "/p/res/logo.ico"));
  const std::string named = vela_test::ReadFile(dir.Join("Named.desktop"));
  EXPECT_TRUE(HasLine(named, "Path=/w"));
  EXPECT_TRUE(HasLine(named, "Comment=About"));
  EXPECT_TRUE(HasLine(named, "Icon=/p/res/logo.ico"));
}

// The entry's text without the key of ours.
std::string Unmarked(std::string text) {
  const std::string mark = std::string(os::kOwnEntryKey) + "=true\n";
  const size_t at = text.find(mark);
  if (at != std::string::npos) text.erase(at, mark.size());
  return text;
}

TEST(DesktopEntry, TheLaunchersOwnEntriesAreToldFromAnyOther) {
  constexpr char kProgram[] = "/opt/my vela/velalauncher.exe";
  struct Case {
    const char* what;
    std::string text;
    os::EntryOwner owner;
    std::string program = kProgram;  // the launcher the entry is compared with
  };
  os::DesktopEntry written;
  written.name = "A";
  written.program = "/elsewhere/older/velalauncher.exe";
  os::DesktopEntry escaped;
  escaped.program = "/opt/my \"$vela\"/50%\\run`x`.exe";
  escaped.arguments = {"a b"};
  const std::string group = "[Desktop Entry]\nType=Application\nName=A\n";
  const Case cases[] = {
      {"one we wrote, for another path", os::desktop_entry_text(written), os::EntryOwner::kOurs},
      {"starts the launcher", group + "Exec=\"/opt/my vela/velalauncher.exe\"\n",
       os::EntryOwner::kOurs},
      {"starts it with arguments, CR LF",
       "[Desktop Entry]\r\nExec=\"/opt/my vela/velalauncher.exe\" %u\r\n", os::EntryOwner::kOurs},
      {"starts it, written with every escape", Unmarked(os::desktop_entry_text(escaped)),
       os::EntryOwner::kOurs, escaped.program},
      {"marked as ours", group + "Exec=firefox\nX-Vela-Launcher=true\n", os::EntryOwner::kOurs},
      {"the user's browser", group + "Exec=firefox %u\n", os::EntryOwner::kForeign},
      {"starts a program of the same name elsewhere", group + "Exec=velalauncher.exe\n",
       os::EntryOwner::kForeign},
      {"the launcher's path as an argument",
       group + "Exec=sh \"/opt/my vela/velalauncher.exe\"\n", os::EntryOwner::kForeign},
      {"mark set to false", group + "Exec=firefox\nX-Vela-Launcher=false\n",
       os::EntryOwner::kForeign},
      {"mark in another group",
       group + "Exec=firefox\n[Desktop Action x]\nX-Vela-Launcher=true\n",
       os::EntryOwner::kForeign},
      {"no entry at all", "just some text", os::EntryOwner::kForeign},
      {"larger than any entry", group + "X-Vela-Launcher=true\n" + std::string(70000, '#'),
       os::EntryOwner::kForeign},
  };
  vela_test::TempDir dir;
  const std::string path = dir.Join("A.desktop");
  for (const Case& c : cases) {
    ASSERT_TRUE(vela_test::WriteFile(path, c.text));
    EXPECT_EQ(os::desktop_entry_owner(path, c.program), c.owner) << c.what;
  }
  EXPECT_EQ(os::desktop_entry_owner(dir.Join("none.desktop"), kProgram),
            os::EntryOwner::kAbsent);
  // A link is never ours, not even one to our own entry, and a dangling one is still there.
  ASSERT_TRUE(vela_test::WriteFile(path, os::desktop_entry_text(written)));
  fs::create_symlink(path, dir.Join("link.desktop"));
  fs::create_symlink(dir.Join("gone"), dir.Join("dangling.desktop"));
  EXPECT_EQ(os::desktop_entry_owner(dir.Join("link.desktop"), kProgram),
            os::EntryOwner::kForeign);
  EXPECT_EQ(os::desktop_entry_owner(dir.Join("dangling.desktop"), kProgram),
            os::EntryOwner::kForeign);
  fs::create_directory(dir.Join("folder.desktop"));
  EXPECT_EQ(os::desktop_entry_owner(dir.Join("folder.desktop"), kProgram),
            os::EntryOwner::kForeign);
}

// Every XDG folder the registration reads or writes points into a temp folder.
class SchemeHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", dir_.Join("home").c_str(), 1);
    setenv("XDG_DATA_HOME", dir_.Join("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.Join("config").c_str(), 1);
    setenv("XDG_DATA_DIRS", dir_.Join("system-data").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", dir_.Join("system-config").c_str(), 1);
  }
  vela_test::TempDir dir_;
};

TEST_F(SchemeHandler, RegistrationMakesTheLauncherTheDefaultHandler) {
  EXPECT_FALSE(os::scheme_handler_registered("tarnlauncher"));
  ASSERT_TRUE(vela_test::WriteFile(dir_.Join("config/mimeapps.list"),
                                   "[Default Applications]\ntext/html=browser.desktop\n"));
  ASSERT_TRUE(os::register_scheme_handler("tarnlauncher", "/opt/vela/velalauncher.exe"));
  EXPECT_TRUE(os::scheme_handler_registered("tarnlauncher"));

  const std::string list = vela_test::ReadFile(dir_.Join("config/mimeapps.list"));
  EXPECT_TRUE(HasLine(list, "text/html=browser.desktop"));
  EXPECT_TRUE(HasLine(list, "x-scheme-handler/tarnlauncher=tarnlauncher-url-handler.desktop;"));
  const std::string entry =
      vela_test::ReadFile(dir_.Join("data/applications/tarnlauncher-url-handler.desktop"));
  EXPECT_TRUE(HasLine(entry, "Exec=/opt/vela/velalauncher.exe %u"));
  EXPECT_TRUE(HasLine(entry, "MimeType=x-scheme-handler/tarnlauncher;"));

  // Registering again replaces the line instead of adding a second one.
  ASSERT_TRUE(os::register_scheme_handler("tarnlauncher", "/opt/vela/velalauncher.exe"));
  const std::string again = vela_test::ReadFile(dir_.Join("config/mimeapps.list"));
  EXPECT_EQ(again, list);
}

TEST_F(SchemeHandler, AHandlerNamedAnywhereCountsAsRegistered) {
  struct Case {
    const char* file;
    const char* text;
  };
  const Case cases[] = {
      {"system-config/mimeapps.list",
       "[Default Applications]\nx-scheme-handler/TarnLauncher=o.desktop\n"},
      {"data/applications/mimeapps.list",
       "[Default Applications]\nx-scheme-handler/tarnlauncher=o.desktop;\n"},
      {"system-data/applications/mimeinfo.cache",
       "[MIME Cache]\nx-scheme-handler/tarnlauncher=o.desktop;\n"},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.Join(c.file);
    ASSERT_TRUE(vela_test::WriteFile(path, c.text));
    EXPECT_TRUE(os::scheme_handler_registered("tarnlauncher")) << c.file;
    fs::remove(path);
  }
  // Only a default names a handler; an association in another section does not.
  ASSERT_TRUE(vela_test::WriteFile(
      dir_.Join("config/mimeapps.list"),
      "[Removed Associations]\nx-scheme-handler/tarnlauncher=o.desktop;\n"));
  EXPECT_FALSE(os::scheme_handler_registered("tarnlauncher"));
}

}  // namespace
