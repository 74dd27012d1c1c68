// Desktop entries (shortcuts) and the URL-scheme handler registration, in temp XDG folders.
#include "kd_common/os/desktop_entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "kd_common/os/process.h"
#include "kd_common/os/program_search.h"
#include "support/engine_fixture.h"
#include "support/servers.h"

namespace fs = std::filesystem;
namespace os = kd_common::os;

namespace {

constexpr uint32_t kToolTimeoutMs = 20000;

// Matches whole lines only: "Name=A" is not found in "Name=AB". The newline put in front lets the
// first line match like the others; a last line without its newline, or one ending in CR LF, does
// not match.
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
  // Each value holds something the format treats specially: a leading space and a newline in the
  // name, a space and $ in the program, then a percent sign, quotes and a backslash in the
  // arguments.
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
  handler.startup_wm_class = os::kWindowClassName;
  handler.no_display = true;
  // An Exec value is escaped twice, first as a quoted argument and then as a string value.
  // back\slash becomes back\\slash inside quotes and then back\\\\slash in the file; $ becomes \$
  // and then \\$. A percent sign is doubled because a single one starts a field code, and "50%"
  // needs no quotes since it has no character that calls for them.
  const Case cases[] = {
      {plain,
       {"[Desktop Entry]", "Type=Application", "Name=Vela游戏中心",
        "Exec=/opt/vela/velalauncher.exe", "Path=/opt/vela", "Terminal=false"}},
      {hostile,
       {"Name=\\sA\\nExec=evil",
        "Exec=\"/opt/my app/run\\\\$1.exe\" 50%% \"say \\\\\"hi\\\\\"\" \"back\\\\\\\\slash\"",
        "Comment=tab\\there"}},
      {handler,
       {"Exec=/p/l.exe %u", "MimeType=x-scheme-handler/tarnlauncher;", "NoDisplay=true",
        "StartupWMClass=velalauncher"}},
  };
  for (const Case& c : cases) {
    const std::string text = os::desktop_entry_text(c.entry);
    for (const std::string& line : c.lines)
      EXPECT_TRUE(HasLine(text, line)) << line << "\n" << text;
    // The hostile entry's real Exec line goes on with a quote after the equals sign, so this text
    // could only come from the newline in the name having started a line of its own.
    EXPECT_EQ(text.find("\nExec=evil"), std::string::npos);
  }
}

TEST(DesktopEntry, FileNamesStayInTheirFolder) {
  EXPECT_EQ(os::desktop_file_name("Vela"), "Vela.desktop");
  // Each slash becomes one underscore. The leading dots may stay, because without a slash behind
  // them they are just part of a name.
  EXPECT_EQ(os::desktop_file_name("../a/b"), ".._a_b.desktop");
  // An empty name gets an underscore, so the file is not called just ".desktop".
  EXPECT_EQ(os::desktop_file_name(""), "_.desktop");
  // A long name is cut on a character boundary within the file-name limit.
  std::string long_name;
  // The character takes three bytes in UTF-8, so the name is 300 bytes long before the cut.
  for (int i = 0; i < 100; ++i) long_name += "游";
  const std::string file = os::desktop_file_name(long_name);
  EXPECT_LE(file.size(), 255u);
  // 8 is the length of ".desktop". Of the 247 bytes left for the name, 82 whole characters fill
  // 246; a cut at 247 would leave the first byte of a broken character, and the remainder would be
  // 1.
  EXPECT_EQ((file.size() - 8) % 3, 0u);
}

TEST(DesktopEntry, ShortcutTakesItsNameAndFolderFromTheTargetWhenNotGiven) {
  vela_test::TempDir dir;
  // A shortcut needs a folder to go into: an empty one is refused, not replaced by a default.
  EXPECT_FALSE(os::create_desktop_shortcut("/p/app.exe", "", "", {}, "", "", ""));
  ASSERT_TRUE(os::create_desktop_shortcut("/p/app.exe", dir.path(), "", {}, "", "", ""));
  const std::string text = vela_test::ReadFile(dir.Join("app.desktop"));
  // "app" is the target's file name without its extension, and it names both the entry and the
  // file. Path is the folder part of the target.
  EXPECT_TRUE(HasLine(text, "Name=app"));
  EXPECT_TRUE(HasLine(text, "Path=/p"));
  // Without an icon of its own the entry shows the launcher's, as a link shows its program's.
  EXPECT_TRUE(HasLine(text, "Icon=velalauncher"));
  EXPECT_TRUE(HasLine(text, "StartupWMClass=velalauncher"));
  // The file must carry the owner's execute bit, which desktops may ask for before they start an
  // entry outside the menu folders.
  EXPECT_EQ(fs::status(dir.Join("app.desktop")).permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);

  ASSERT_TRUE(os::create_desktop_shortcut("/p/app.exe", dir.path(), "Named", {}, "/w", "About",
                                          "/p/res/logo.ico"));
  const std::string named = vela_test::ReadFile(dir.Join("Named.desktop"));
  EXPECT_TRUE(HasLine(named, "Path=/w"));
  EXPECT_TRUE(HasLine(named, "Comment=About"));
  // A comment that only repeats the name is left out of the entry, so no Comment key may appear
  // here.
  ASSERT_TRUE(os::create_desktop_shortcut("/p/app.exe", dir.path(), "Same", {}, "", "Same", ""));
  EXPECT_EQ(vela_test::ReadFile(dir.Join("Same.desktop")).find("Comment="), std::string::npos);
  EXPECT_TRUE(HasLine(named, "Icon=/p/res/logo.ico"));
  EXPECT_TRUE(HasLine(named, "StartupWMClass=velalauncher"));
}

TEST(DesktopEntry, TheMenuEntryIsTheShortcutsTextUnderAPrefixedName) {
  vela_test::TempDir dir;
  EXPECT_EQ(os::menu_file_name("firefox"), "velalauncher-firefox.desktop");
  EXPECT_EQ(os::menu_file_name("a/b"), "velalauncher-a_b.desktop");
  // Made from the same target, name, comment and icon as the menu entry below, so that the two
  // texts can be compared byte for byte.
  ASSERT_TRUE(os::create_desktop_shortcut("/p/app.exe", dir.path(), "A", {}, "", "A", ""));
  const std::string shortcut = vela_test::ReadFile(dir.Join("A.desktop"));
  const std::string menu = dir.Join("velalauncher-A.desktop");

  // Without a folder nothing can be written. This is told apart from kUnchanged, which means that
  // the right text is already in place.
  EXPECT_EQ(os::refresh_menu_entry("/p/app.exe", "", "A", "A", ""), os::EntryWrite::kFailed);
  EXPECT_EQ(os::refresh_menu_entry("/p/app.exe", dir.path(), "A", "A", ""),
            os::EntryWrite::kWritten);
  EXPECT_EQ(vela_test::ReadFile(menu), shortcut);
  // The same arguments again: the text on disk already matches, so the file is left alone.
  EXPECT_EQ(os::refresh_menu_entry("/p/app.exe", dir.path(), "A", "A", ""),
            os::EntryWrite::kUnchanged);
  // Another icon (a channel's logo) is a different text: written again.
  EXPECT_EQ(os::refresh_menu_entry("/p/app.exe", dir.path(), "A", "A", "/p/res/l.ico"),
            os::EntryWrite::kWritten);
  EXPECT_TRUE(HasLine(vela_test::ReadFile(menu), "Icon=/p/res/l.ico"));
}

// desktop-file-validate's complaints about the file, "" when it has none.
std::string ValidatorComplaints(const std::string& path) {
  char output[4096];
  // The string below is built from the returned length, so the buffer needs no closing zero.
  const size_t got = os::run_and_capture({"desktop-file-validate", "--no-hints", path}, "",
                                         kToolTimeoutMs, output, sizeof(output));
  return std::string(output, got);
}

TEST(DesktopEntry, EveryEntryTheLauncherWritesPassesTheValidator) {
  if (os::find_program("desktop-file-validate").empty())
    GTEST_SKIP() << "desktop-file-validate is not installed (package desktop-file-utils)";
  vela_test::TempDir dir;
  // register_scheme_handler writes below these two folders. Pointing them into the temp folder
  // keeps the test away from the user's own associations.
  setenv("XDG_DATA_HOME", dir.Join("data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", dir.Join("config").c_str(), 1);
  // The space in the path forces quotes around the program in Exec, a form the validator has to
  // accept as well.
  const std::string target = "/opt/my vela/velalauncher.exe";
  const std::string product = "Vela游戏中心";
  ASSERT_TRUE(os::create_desktop_shortcut(target, dir.path(), product, {}, "", product, ""));
  ASSERT_TRUE(os::create_desktop_shortcut(target, dir.path(), "50% $off", {"--a"}, "", "x",
                                          "/opt/my vela/res/logo 1.ico"));
  ASSERT_EQ(os::refresh_menu_entry(target, dir.path(), "Menu", "Menu", ""),
            os::EntryWrite::kWritten);
  ASSERT_TRUE(os::register_scheme_handler("tarnlauncher", target));
  // One result of each writer: two shortcuts, the menu entry and the scheme handler. The names
  // hold non-ASCII letters, a space, a percent sign and $, so file names and values are both put
  // to the test.
  for (const std::string& file :
       {dir.Join("Vela游戏中心.desktop"), dir.Join("50% $off.desktop"),
        dir.Join("velalauncher-Menu.desktop"),
        dir.Join("data/applications/tarnlauncher-url-handler.desktop")}) {
    ASSERT_TRUE(vela_test::FileExists(file)) << file;
    EXPECT_EQ(ValidatorComplaints(file), "") << file;
  }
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
  // This is not the path the entry is compared with, so only the key of ours can make the answer
  // kOurs.
  written.program = "/elsewhere/older/velalauncher.exe";
  os::DesktopEntry escaped;
  // A space, quotes, $, a percent sign, a backslash and backticks together: the reader must undo
  // both layers of escaping to get back exactly this path.
  escaped.program = "/opt/my \"$vela\"/50%\\run`x`.exe";
  escaped.arguments = {"a b"};
  const std::string group = "[Desktop Entry]\nType=Application\nName=A\n";
  // An entry is ours in two ways: the key is set to true in the main group, or the first word of
  // Exec is the full path of the launcher. A bare name, the path as a later argument, the value
  // false or a key in an action's group do not count. The last case carries the key and is foreign
  // for its size alone: 70000 bytes of filler put it over the limit.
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
    // Each case overwrites the same file, so the answer has to come from what is on disk at the
    // time of the call.
    ASSERT_TRUE(vela_test::WriteFile(path, c.text));
    EXPECT_EQ(os::desktop_entry_owner(path, c.program), c.owner) << c.what;
  }
  EXPECT_EQ(os::desktop_entry_owner(dir.Join("none.desktop"), kProgram),
            os::EntryOwner::kAbsent);
  // A link is never ours, not even one to our own entry, and a dangling one is still there.
  ASSERT_TRUE(vela_test::WriteFile(path, os::desktop_entry_text(written)));
  // The target has just been rewritten as an entry of ours, so kForeign can only be due to the
  // link itself.
  fs::create_symlink(path, dir.Join("link.desktop"));
  // A check that follows links would report this one as absent, and a caller might then take the
  // name for free.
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
  // The system folders are redirected too, otherwise a handler installed on the machine would
  // decide the result. HOME covers whatever falls back to it. Each test gets a fixture of its own
  // and so starts from an empty folder.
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
  const std::string program = dir_.Join("vela/velalauncher.exe");
  // The program has to exist and be executable, because scheme_handler_registered does not count
  // an entry whose program cannot be started.
  ASSERT_TRUE(vela_test::WriteFile(program, "#!/bin/sh\n", 0755));
  // An association of another program is there beforehand, to show that registering edits the list
  // and does not replace it.
  ASSERT_TRUE(vela_test::WriteFile(dir_.Join("config/mimeapps.list"),
                                   "[Default Applications]\ntext/html=browser.desktop\n"));
  ASSERT_TRUE(os::register_scheme_handler("tarnlauncher", program));
  EXPECT_TRUE(os::scheme_handler_registered("tarnlauncher"));

  const std::string list = vela_test::ReadFile(dir_.Join("config/mimeapps.list"));
  EXPECT_TRUE(HasLine(list, "text/html=browser.desktop"));
  EXPECT_TRUE(HasLine(list, "x-scheme-handler/tarnlauncher=tarnlauncher-url-handler.desktop;"));
  const std::string entry =
      vela_test::ReadFile(dir_.Join("data/applications/tarnlauncher-url-handler.desktop"));
  // The path is expected without quotes, which holds as long as the temp folder's name has no
  // character that needs them.
  EXPECT_TRUE(HasLine(entry, "Exec=" + program + " %u"));
  EXPECT_TRUE(HasLine(entry, "MimeType=x-scheme-handler/tarnlauncher;"));
  EXPECT_TRUE(HasLine(entry, "Icon=velalauncher"));
  EXPECT_TRUE(HasLine(entry, "StartupWMClass=velalauncher"));

  // Registering again replaces the line instead of adding a second one.
  ASSERT_TRUE(os::register_scheme_handler("tarnlauncher", program));
  const std::string again = vela_test::ReadFile(dir_.Join("config/mimeapps.list"));
  // Comparing the whole file also catches a second group header, a moved line or a growing number
  // of blank lines.
  EXPECT_EQ(again, list);
}

// The launcher's step at start-up: register unless a handler that would start is there.
void RegisterUnlessHandled(const std::string& program) {
  if (!os::scheme_handler_registered("tarnlauncher")) {
    ASSERT_TRUE(os::register_scheme_handler("tarnlauncher", program));
  }
}

TEST_F(SchemeHandler, OnlyAHandlerWhoseProgramIsThereCountsAsRegistered) {
  const std::string live = dir_.Join("other/velalauncher.exe");
  ASSERT_TRUE(vela_test::WriteFile(live, "#!/bin/sh\n", 0755));
  const std::string entry = "[Desktop Entry]\nType=Application\nName=o\n";
  const std::string starts_live = entry + "Exec=\"" + live + "\" %u\n";
  // The scheme is in mixed case here and asked for in lower case below, so these cases also
  // require that case does not matter in the list.
  const std::string default_o = "[Default Applications]\nx-scheme-handler/TarnLauncher=o.desktop\n";
  struct Case {
    const char* what;
    // Written below the fixture's folder before the question is asked, and removed again after it.
    std::vector<std::pair<std::string, std::string>> files;  // relative path, text
    bool registered;
  };
  // A handler counts when a default or a cache claim leads to an installed entry that is not
  // hidden and whose program, and TryExec if given, can be found. In an id a dash may stand for a
  // folder: vendor-o.desktop is looked up as vendor/o.desktop. For the id with "../" the file
  // really exists at data/o.desktop, so false means that the id was refused, not that the file was
  // missing.
  const Case cases[] = {
      {"nothing at all", {}, false},
      {"a default in the system's list",
       {{"system-config/mimeapps.list", default_o},
        {"system-data/applications/o.desktop", starts_live}},
       true},
      {"a default in the data folder's list",
       {{"data/applications/mimeapps.list", default_o},
        {"data/applications/o.desktop", starts_live}},
       true},
      {"a default of the current desktop's own list",
       {{"config/test-mimeapps.list", default_o}, {"data/applications/o.desktop", starts_live}},
       true},
      {"claimed in a folder's cache",
       {{"system-data/applications/mimeinfo.cache",
         "[MIME Cache]\nx-scheme-handler/tarnlauncher=o.desktop;\n"},
        {"system-data/applications/o.desktop", starts_live}},
       true},
      {"in a vendor's subfolder",
       {{"config/mimeapps.list",
         "[Default Applications]\nx-scheme-handler/tarnlauncher=vendor-o.desktop\n"},
        {"data/applications/vendor/o.desktop", starts_live}},
       true},
      {"a program found on PATH",
       {{"config/mimeapps.list", default_o},
        {"data/applications/o.desktop", entry + "Exec=sh -c true\n"}},
       true},
      {"the default's entry is not installed", {{"config/mimeapps.list", default_o}}, false},
      {"its program is gone",
       {{"config/mimeapps.list", default_o},
        {"data/applications/o.desktop", entry + "Exec=/gone/velalauncher.exe %u\n"}},
       false},
      {"its TryExec is gone",
       {{"config/mimeapps.list", default_o},
        {"data/applications/o.desktop", starts_live + "TryExec=/gone/check\n"}},
       false},
      {"it is hidden",
       {{"config/mimeapps.list", default_o},
        {"data/applications/o.desktop", starts_live + "Hidden=true\n"}},
       false},
      {"a removed association",
       {{"config/mimeapps.list",
         "[Removed Associations]\nx-scheme-handler/tarnlauncher=o.desktop;\n"},
        {"data/applications/o.desktop", starts_live}},
       false},
      {"an id that climbs out of the folder",
       {{"config/mimeapps.list",
         "[Default Applications]\nx-scheme-handler/tarnlauncher=../o.desktop\n"},
        {"data/o.desktop", starts_live}},
       false},
  };
  // Makes test-mimeapps.list the current desktop's own list; the desktop's name is in lower case
  // there.
  setenv("XDG_CURRENT_DESKTOP", "Test", 1);
  for (const Case& c : cases) {
    for (const auto& [file, text] : c.files)
      ASSERT_TRUE(vela_test::WriteFile(dir_.Join(file), text));
    EXPECT_EQ(os::scheme_handler_registered("tarnlauncher"), c.registered) << c.what;
    // Without this a default or an entry from one case would answer for the next. The emptied
    // folders stay, which changes nothing.
    for (const auto& [file, text] : c.files) fs::remove(dir_.Join(file));
  }
  // The variable is not one that SetUp sets, so it is cleared here to keep it out of later tests.
  unsetenv("XDG_CURRENT_DESKTOP");
}

// What the desktop's own tools answer for the scheme: xdg-mime's default and gio's.
std::string XdgMimeDefault() {
  char output[1024];
  // The answer is the id of the entry followed by a newline, which the callers compare in full.
  const size_t got = os::run_and_capture(
      {"xdg-mime", "query", "default", "x-scheme-handler/tarnlauncher"}, "", kToolTimeoutMs,
      output, sizeof(output));
  return std::string(output, got);
}
std::string GioMime() {
  char output[4096];
  // gio answers with several lines of text, so the callers search it and do not compare it as a
  // whole.
  const size_t got = os::run_and_capture({"gio", "mime", "x-scheme-handler/tarnlauncher"}, "",
                                         kToolTimeoutMs, output, sizeof(output));
  return std::string(output, got);
}

TEST_F(SchemeHandler, TheLauncherRegistersItselfUnlessAnInstallationThatIsThereHandlesIt) {
  if (os::find_program("xdg-mime").empty() || os::find_program("gio").empty())
    GTEST_SKIP() << "xdg-mime or gio is not installed (packages xdg-utils, libglib2.0-bin)";
  const std::string ours = dir_.Join("ours/velalauncher.exe");
  const std::string other = dir_.Join("other/velalauncher.exe");
  ASSERT_TRUE(vela_test::WriteFile(ours, "#!/bin/sh\n", 0755));
  ASSERT_TRUE(vela_test::WriteFile(other, "#!/bin/sh\n", 0755));
  const std::string handler = dir_.Join("data/applications/tarnlauncher-url-handler.desktop");
  const std::string kDefault = "tarnlauncher-url-handler.desktop";

  // Missing: registered, and the desktop's tools name it.
  RegisterUnlessHandled(ours);
  EXPECT_TRUE(HasLine(vela_test::ReadFile(handler), "Exec=" + ours + " %u"));
  EXPECT_EQ(XdgMimeDefault(), kDefault + "\n");
  // The colon and space tie the match to the line that names the default; the bare id could also
  // be found in the lists below it.
  EXPECT_NE(GioMime().find(": " + kDefault), std::string::npos) << GioMime();

  // Registered from another installation that is still there: kept.
  ASSERT_TRUE(os::register_scheme_handler("tarnlauncher", other));
  // The entry now starts the other program, which exists, so the scheme counts as handled and
  // nothing is written.
  RegisterUnlessHandled(ours);
  EXPECT_TRUE(HasLine(vela_test::ReadFile(handler), "Exec=" + other + " %u"));

  // That installation removed: gio sees no handler, and the next start registers itself.
  fs::remove_all(dir_.Join("other"));
  EXPECT_EQ(GioMime().find(": " + kDefault), std::string::npos) << GioMime();
  RegisterUnlessHandled(ours);
  // The entry still named the removed program, but it carries the key of ours, so registering may
  // overwrite it. A foreign file of that name stays, as the next test shows.
  EXPECT_TRUE(HasLine(vela_test::ReadFile(handler), "Exec=" + ours + " %u"));
  EXPECT_EQ(XdgMimeDefault(), kDefault + "\n");
  EXPECT_NE(GioMime().find(": " + kDefault), std::string::npos) << GioMime();
}

TEST_F(SchemeHandler, AFileOfTheHandlersNameThatIsNotOursStays) {
  const std::string path = dir_.Join("data/applications/tarnlauncher-url-handler.desktop");
  // Neither way of being ours applies: there is no key and Exec starts something else. Its program
  // is gone as well, so the scheme has no working handler, and even that does not permit replacing
  // the file.
  const std::string theirs = "[Desktop Entry]\nType=Application\nName=x\nExec=/gone/x %u\n";
  ASSERT_TRUE(vela_test::WriteFile(path, theirs));
  // The refusal is reported as false, and the text is read back to show that the file was not
  // touched before giving up.
  EXPECT_FALSE(os::register_scheme_handler("tarnlauncher", "/opt/vela/velalauncher.exe"));
  EXPECT_EQ(vela_test::ReadFile(path), theirs);
}

}  // namespace
