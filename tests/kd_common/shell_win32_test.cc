// The shell on Windows: links (.lnk) written and read back through the shell's link object,
// the URL protocol under the registry's class root, and what goes to the shell's "open" verb.
// Off Windows every case is skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kd_common/os/desktop_entry.h"
#include "kd_common/os/file_io.h"
#include "kd_common/os/open_url.h"
#include "kd_common/os/paths.h"
#include "kd_common/os/process.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#include <shlguid.h>
#include <shobjidl.h>
#endif

namespace {

namespace os = kd_common::os;

#ifdef _WIN32

// Widens each char by itself, with no code page conversion, so the result is right for ASCII text
// only. Paths compared through it have to be ASCII.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Works on its own copy, so the caller's path stays as it was. Expected paths built from the
// temporary folder pass through here to match the form a link reports.
std::string Backslashes(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// What a saved link holds, as the shell reads it back.
struct LinkFields {
  // Stays false when any COM step fails, which is why the tests assert it before they look at the
  // texts.
  bool loaded = false;
  std::wstring path, working_dir, arguments, description, icon;
  // Neither starting value is one the tests expect (0 and SW_SHOWNORMAL, which is 1), so a getter
  // that writes nothing cannot pass unnoticed.
  int icon_index = -1;
  int show = 0;
};

// Loads the .lnk through the shell's own link object and copies each field out. A file that cannot
// be loaded gives the defaults with loaded false.
LinkFields ReadLink(const std::string& path) {
  LinkFields fields;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  // The order matters: each step uses the pointer the one before it obtained. The first failure
  // stops the chain and leaves later pointers null, which the release code below checks for.
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link))) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
      SUCCEEDED(file->Load(Wide(path).c_str(), STGM_READ))) {
    // One buffer serves all the text getters, so each result is copied into its field before the
    // next call overwrites it.
    wchar_t text[MAX_PATH] = {};
    fields.loaded = true;
    link->GetPath(text, MAX_PATH, nullptr, 0);
    fields.path = text;
    link->GetWorkingDirectory(text, MAX_PATH);
    fields.working_dir = text;
    link->GetArguments(text, MAX_PATH);
    fields.arguments = text;
    link->GetDescription(text, MAX_PATH);
    fields.description = text;
    link->GetIconLocation(text, MAX_PATH, &fields.icon_index);
    fields.icon = text;
    link->GetShowCmd(&fields.show);
  }
  // Interface pointers have to be released while COM is still initialised on this thread, so both
  // go before CoUninitialize.
  if (file != nullptr) file->Release();
  if (link != nullptr) link->Release();
  CoUninitialize();
  return fields;
}

// A null value name reads the key's default value. Failure gives "(missing)" rather than an empty
// string, so a value that is present but empty can be told from an absent one.
std::wstring RegistryText(HKEY root, const std::wstring& key, const wchar_t* value) {
  wchar_t text[1024] = {};
  // The size is counted in bytes, not characters.
  DWORD size = sizeof(text);
  if (RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
    return L"(missing)";
  return text;
}

// Removes a test scheme wherever the registration may have put it.
void RemoveScheme(const std::string& scheme) {
  // HKEY_CLASSES_ROOT is a merged view of the machine's and the user's classes, so the user's
  // branch is deleted by its own path too. Results are ignored because an absent key is normal
  // here.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, Wide(scheme).c_str());
  RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Classes\\" + Wide(scheme)).c_str());
}

#endif  // _WIN32

TEST(ShellLinkWin32, SavesALinkThatStartsTheTargetAsAsked) {
#ifndef _WIN32
  GTEST_SKIP() << "shell links (.lnk) exist only on Windows";
#else
  vela_test::TempDir dir;
  const std::string target = os::executable_path();
  const std::string icon = Backslashes(dir.Join("logo.ico"));
  ASSERT_TRUE(os::create_desktop_shortcut(target, dir.path(), "Vela Test", {"--a", "two words"},
                                          "", "Vela Test", icon));
  const std::string link = dir.Join("Vela Test.lnk");
  const LinkFields fields = ReadLink(link);
  ASSERT_TRUE(fields.loaded);
  EXPECT_EQ(fields.path, Wide(target));
  // The working folder was passed empty, so the target's own folder is expected: C:\t\a.exe gives
  // C:\t.
  EXPECT_EQ(fields.working_dir, Wide(target.substr(0, target.rfind('\\'))));
  // An argument holding a space has to be quoted, or the started program would see three arguments
  // instead of two.
  EXPECT_EQ(fields.arguments, L"--a \"two words\"");
  EXPECT_EQ(fields.description, L"Vela Test");
  EXPECT_EQ(fields.icon, Wide(icon));
  EXPECT_EQ(fields.icon_index, 0);
  EXPECT_EQ(fields.show, SW_SHOWNORMAL);

  // Ownership depends on the program asked about: the same link is ours for its target and foreign
  // for another path.
  EXPECT_EQ(os::desktop_entry_owner(link, target), os::EntryOwner::kOurs);
  EXPECT_EQ(os::desktop_entry_owner(link, "C:\\other\\program.exe"), os::EntryOwner::kForeign);
#endif
}

TEST(ShellLinkWin32, WithoutNameOrFolderTheTargetDecides) {
#ifndef _WIN32
  GTEST_SKIP() << "shell links (.lnk) exist only on Windows";
#else
  vela_test::TempDir dir;
  const std::string target = os::executable_path();
  const size_t slash = target.rfind('\\');
  // The file name without folder or extension: in C:\t\a.exe the last backslash is at 4 and the
  // dot at 6, so one character, "a", is taken. An empty link name falls back to this stem.
  const std::string stem = target.substr(slash + 1, target.rfind('.') - slash - 1);
  ASSERT_TRUE(os::create_desktop_shortcut(target, dir.path(), "", {}, dir.path(), "", ""));
  const LinkFields fields = ReadLink(dir.Join(stem + ".lnk"));
  ASSERT_TRUE(fields.loaded);
  EXPECT_EQ(fields.working_dir, Wide(Backslashes(dir.path())));
  EXPECT_EQ(fields.arguments, L"");
  EXPECT_EQ(fields.icon, L"");
  // An empty destination folder is refused, whereas an empty link name is not.
  EXPECT_FALSE(os::create_desktop_shortcut(target, "", "x", {}, "", "", ""));
#endif
}

TEST(ShellLinkWin32, WhatIsNoLinkOfOursIsForeignOrAbsent) {
#ifndef _WIN32
  GTEST_SKIP() << "shell links (.lnk) exist only on Windows";
#else
  vela_test::TempDir dir;
  const std::string program = os::executable_path();
  ASSERT_TRUE(os::write_file(dir.Join("text.lnk"), "not a link", 10));
  // One byte over the entry size limit, and no link by content either.
  const std::string large(os::kMaxEntryBytes + 1, 'x');
  ASSERT_TRUE(os::write_file(dir.Join("large.lnk"), large.data(), large.size()));
  ASSERT_TRUE(CreateDirectoryA(dir.Join("folder.lnk").c_str(), nullptr));
  const struct {
    const char* name;
    os::EntryOwner owner;
  } cases[] = {{"text.lnk", os::EntryOwner::kForeign},
               {"large.lnk", os::EntryOwner::kForeign},
               {"folder.lnk", os::EntryOwner::kForeign},
               {"missing.lnk", os::EntryOwner::kAbsent}};
  for (const auto& c : cases)
    EXPECT_EQ(os::desktop_entry_owner(dir.Join(c.name), program), c.owner) << c.name;
#endif
}

TEST(ShellLinkWin32, FileNamesAreNamesWindowsAccepts) {
#ifndef _WIN32
  GTEST_SKIP() << "shell link names (.lnk) exist only on Windows";
#else
  // The second row turns both separators into underscores, so a name cannot reach another folder.
  // Device names get a leading underscore in either case and even with an extension, since Windows
  // reserves them in those forms too.
  const struct {
    const char* name;
    const char* file;
  } cases[] = {{"Vela Game Center", "Vela Game Center.lnk"},
               {"a/b\\c", "a_b_c.lnk"},
               {"x:*?\"<>|y", "x_______y.lnk"},
               {"CON", "_CON.lnk"},
               {"lpt1.old", "_lpt1.old.lnk"},
               {"", "_.lnk"}};
  for (const auto& c : cases) EXPECT_EQ(os::desktop_file_name(c.name), c.file) << c.name;
  // 300 letters plus ".lnk" would make 304; the result is cut to 255, the longest single file name
  // NTFS takes.
  EXPECT_EQ(os::desktop_file_name(std::string(300, 'n')).size(), 255u);
#endif
}

TEST(UrlProtocolWin32, RegistersTheProtocolUnderTheClassRoot) {
#ifndef _WIN32
  GTEST_SKIP() << "registry URL protocol exists only on Windows";
#else
  // The process id keeps test runs going on at the same time from sharing a key.
  const std::string scheme = "velatest" + std::to_string(os::current_process_id());
  // Clears what an interrupted run with the same process id may have left, which would make the
  // next check fail.
  RemoveScheme(scheme);
  EXPECT_FALSE(os::scheme_handler_registered(scheme));
  ASSERT_TRUE(os::register_scheme_handler(scheme, "C:/Program Files/Vela/velalauncher.exe"));
  EXPECT_TRUE(os::scheme_handler_registered(scheme));
  const std::wstring key = Wide(scheme);
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, key, nullptr), L"URL:" + key + L" protocol");
  // Windows treats a class as a URL protocol when this value exists, even if empty; an absent one
  // would read as "(missing)" and fail.
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, key, L"URL Protocol"), L"");
  // The path was registered with forward slashes and is stored with backslashes. Both parts are
  // quoted, so the space in "Program Files" does not split the command.
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, key + L"\\Shell\\Open\\Command", nullptr),
            L"\"C:\\Program Files\\Vela\\velalauncher.exe\" \"%1\"");
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, key + L"\\DefaultIcon", nullptr),
            L"velalauncher.exe");
  RemoveScheme(scheme);
  EXPECT_FALSE(os::scheme_handler_registered(scheme));
#endif
}

TEST(UrlProtocolWin32, OnlySchemeNamesBecomeKeys) {
#ifndef _WIN32
  GTEST_SKIP() << "registry URL protocol exists only on Windows";
#else
  // A backslash would address a subkey, and an empty name the class root itself. Scheme names also
  // start with a letter and hold no space or percent sign.
  const char* const refused[] = {"", "a\\b", "..\\x", "1abc", "a b", "a%b"};
  for (const char* scheme : refused) {
    EXPECT_FALSE(os::register_scheme_handler(scheme, "C:\\x.exe")) << scheme;
    EXPECT_FALSE(os::scheme_handler_registered(scheme)) << scheme;
  }
#endif
}

TEST(OpenUrlWin32, OnlyWebAddressesGoToTheShell) {
#ifndef _WIN32
  GTEST_SKIP() << "the shell's open verb exists only on Windows";
#else
  // Each of these would start a program or open a file through the shell.
  const char* const refused[] = {"file:///C:/Windows/notepad.exe", "C:\\Windows\\notepad.exe",
                                 "notepad", "javascript:alert(1)", "http://host/\r\nx", ""};
  // The http address is refused for its line break, the others for lacking a web scheme.
  for (const char* url : refused) EXPECT_FALSE(os::open_url(url)) << url;
#endif
}

}  // namespace
