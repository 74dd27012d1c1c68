/*
 * Checks path splitting, whole-file reading and writing, folder listing and removal, and the
 * lookup of the program's own folders and the user's. FileHelperTest owns a temp folder per test;
 * UserFoldersTest adds a private HOME and cleared XDG variables, and StateHome runs that setup
 * over a table of values. Test paths are mostly built as bytes, go in through W and come back
 * through wide_to_ansi, with Slashed evening out separators where listings are compared. The
 * environment and the common desktop folder belong to the whole process, so UserFoldersTest must
 * put them back after each test.
 */
#include "kd_common/file_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kd_common/os/environment.h"
#include "kd_common/os/paths.h"
#include "kd_common/text.h"
#include "support/platform.h"
#include "support/temp_dir.h"

namespace kd_common {
namespace {

namespace fs = boost::filesystem;

std::string MakeTempDir() { return vela_test::MakeTempDir("vela_files_"); }

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the next line runs. Binary mode keeps line ends as given. The folder must exist already,
// since a failed open is not reported.
void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Must be undone exactly by wide_to_ansi, even for bytes that are no text; the tests with such
// names depend on that round trip.
std::wstring W(const std::string& text) { return ansi_to_wide(text); }

// A path from the system with its separators written "/": on Windows the system separates with
// "\" as well (a listing joins names with it); on Linux "\" is a character of a name and stays.
template <typename Text>
Text Slashed(Text path) {
#ifdef _WIN32
  // The casts to value_type let the one template serve both byte strings and wide strings.
  std::replace(path.begin(), path.end(), typename Text::value_type('\\'),
               typename Text::value_type('/'));
#endif
  return path;
}

// The expected parts of one path. dir keeps its closing separator, so dir and file joined give the
// path again; base is the file name up to its first dot.
struct PathCase {
  const wchar_t* path;
  const wchar_t* dir;
  const wchar_t* file;
  const wchar_t* base;
};

TEST(PathParts, SplitAtTheLastBackslashElseTheLastSlash) {
  const PathCase cases[] = {
      {L"C:\\x\\y.exe", L"C:\\x\\", L"y.exe", L"y"},
      {L"a/b.txt", L"a/", L"b.txt", L"b"},
      {L"/opt/vela/velalauncher.exe", L"/opt/vela/", L"velalauncher.exe", L"velalauncher"},
      {L"/p/a.b.exe", L"/p/", L"a.b.exe", L"a"},
      {L"a\\b/c.d", L"a\\", L"b/c.d", L"b/c"},
      {L"dir/", L"dir/", L"", L""},
      {L"name.txt", L"", L"", L""},
      {L"", L"", L"", L""},
      {L"/x/noext", L"/x/", L"noext", L"noext"},
      {L"/x/.hidden", L"/x/", L".hidden", L""},
  };
  for (const PathCase& c : cases) {
    // The path goes through PrintToString because a trace message is made of narrow text.
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.path)));
    EXPECT_EQ(c.dir, dir_part(std::wstring(c.path)));
    EXPECT_EQ(c.file, file_name_part(std::wstring(c.path)));
    EXPECT_EQ(c.base, base_name(c.path));
    // The byte versions have to split at the same places as the wide ones.
    EXPECT_EQ(wide_to_ansi(c.dir), dir_part(wide_to_ansi(c.path)));
    EXPECT_EQ(wide_to_ansi(c.file), file_name_part(wide_to_ansi(c.path)));
  }
}

// Linux separates system paths at "/" only; Windows at "\" as well.
TEST(PathParts, NativePathsSplitAtTheSystemsSeparators) {
  const struct {
    const wchar_t* path;
    const wchar_t* linux_dir;
    const wchar_t* linux_file;
    const wchar_t* windows_dir;
    const wchar_t* windows_file;
  } cases[] = {
      {L"/opt/a\\b/velalauncher.exe", L"/opt/a\\b/", L"velalauncher.exe", L"/opt/a\\b/",
       L"velalauncher.exe"},
      {L"/opt/x\\/y", L"/opt/x\\/", L"y", L"/opt/x\\/", L"y"},
      {L"/opt/dir\\name", L"/opt/", L"dir\\name", L"/opt/dir\\", L"name"},
      {L"C:\\x\\y.exe", L"", L"", L"C:\\x\\", L"y.exe"},
      {L"C:\\x/y\\", L"C:\\x/", L"y\\", L"C:\\x/y\\", L""},
      {L"dir/", L"dir/", L"", L"dir/", L""},
      {L"/", L"/", L"", L"/", L""},
      {L"", L"", L"", L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.path)));
#ifdef _WIN32
    EXPECT_EQ(c.windows_dir, native_dir_part(c.path));
    EXPECT_EQ(c.windows_file, native_file_name_part(c.path));
#else
    EXPECT_EQ(c.linux_dir, native_dir_part(c.path));
    EXPECT_EQ(c.linux_file, native_file_name_part(c.path));
#endif
  }
}

TEST(OwnPaths, NameTheRunningExecutable) {
  // The system names the executable in its own form: on Windows with a drive, "\\" and ".exe".
  const std::wstring tests_dir = W(
      fs::canonical(fs::path(VELA_BIN_DIR).parent_path() / "tests").make_preferred().string());
  // The name of this test's own executable, written out by hand: it has to change together with
  // the build target, and the program has to lie in the tests folder next to VELA_BIN_DIR.
  const std::string name = std::string("kd_common_file_helper_test") + vela_test::kExecutableSuffix;
  EXPECT_EQ(tests_dir, get_install_dir());
  EXPECT_EQ(tests_dir + W(fs::path("/").make_preferred().string()), get_install_dir_slash());
  EXPECT_EQ(W(name), get_own_file_name());
  EXPECT_EQ(name, get_own_file_name_ansi());
  EXPECT_EQ(tests_dir, get_module_dir());
  // The program can be looked up as a module by its bare name or by its full path, with the same
  // result as when no name is given.
  EXPECT_EQ(tests_dir, get_module_dir(W(name)));
  EXPECT_EQ(tests_dir, get_module_dir(get_install_dir_slash() + get_own_file_name()));
}

// The running executable's path comes from the system as bytes: "\" is part of a name there,
// and a byte that is no UTF-8 stays itself. A copy of this test program, run from such
// folders, writes what it learnt of itself into a file that this case compares.
TEST(OwnPaths, AreTheSystemsBytesSplitAtSlashOnly) {
  VELA_SKIP_ON_WINDOWS("\\ as a character of a file name, started through /bin/sh");
  const char kAnswerFile[] = "FILE_HELPER_TEST_OWN_PATHS";
  // The test plays two parts. With the variable set it is the copy started below: it writes its
  // five answers and returns before it could make folders or start copies of its own.
  if (const char* answer = std::getenv(kAnswerFile)) {
    const std::string text = wide_to_ansi(get_install_dir()) + "\n" +
                             wide_to_ansi(get_install_dir_slash()) + "\n" +
                             wide_to_ansi(get_own_file_name()) + "\n" + get_own_file_name_ansi() +
                             "\n" + wide_to_ansi(get_module_dir()) + "\n";
    Put(answer, text);
    return;
  }
  const std::string root = MakeTempDir();
  ASSERT_FALSE(root.empty());
  const std::string self = os::executable_path();
  // A backslash inside a name, one at its end just before the separator, a lone Latin-1 byte, and
  // bytes that can never occur in UTF-8. The plain name shows that the method itself works.
  for (const char* folder : {"plain", "a\\b", "x\\", "caf\xe9", "\xff\\\xfe"}) {
    SCOPED_TRACE(folder);
    const std::string dir = root + "/" + folder;
    ASSERT_TRUE(fs::create_directory(dir));
    const std::string name = std::string("own\\paths\xe9.exe");
    fs::copy_file(self, dir + "/" + name);
    const std::string answer = root + "/answer.txt";
    // Single quotes make the shell pass backslashes and odd bytes on untouched. The filter limits
    // the copy to this one test, so the rest of the suite does not run again in each folder.
    const std::string command =
        std::string(kAnswerFile) + "='" + answer + "' '" + dir + "/" + name +
        "' --gtest_filter=OwnPaths.AreTheSystemsBytesSplitAtSlashOnly >/dev/null 2>&1";
    // The exit code is 0 only if the copy started and its test passed, so the answer file is read
    // only after a good run.
    ASSERT_EQ(0, std::system(command.c_str()));
    std::ifstream file(answer, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    // The same order as the copy writes them: install folder, the same with a slash, own name in
    // wide and in byte form, module folder. Reading line by line works because none of the names
    // holds a newline.
    EXPECT_EQ(lines, (std::vector<std::string>{dir, dir + "/", name, name, dir}));
  }
  fs::remove_all(root);
}

TEST(OwnPaths, ModuleDirOfALoadedLibraryAndOfAnUnknownOne) {
  // A library every program of the system has loaded.
#ifdef _WIN32
  const std::wstring loaded = L"kernel32.dll";
  const std::wstring unknown = L"no-such-module.dll";
#else
  const std::wstring loaded = L"libc.so.6";
  const std::wstring unknown = L"no-such-module.so";
#endif
  const std::wstring dir = get_module_dir(loaded);
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(fs::path(wide_to_ansi(dir)).is_absolute()) << wide_to_ansi(dir);
  // The folder comes back without a closing separator, so one is added before the name.
  EXPECT_TRUE(fs::exists(wide_to_ansi(dir + L"/" + loaded)));
  EXPECT_EQ(L"", get_module_dir(unknown));
}

class FileHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    // The test's own folder first: without access to it the walk below could not begin.
    fs::permissions(dir_, fs::all_all | fs::add_perms);
    boost::system::error_code ignored;
    // A test may leave folders without permissions, and remove_all could not empty those. The
    // iterator enters a folder only when it is advanced, so the access granted in the loop's body
    // is in place before the descent. Errors are ignored, as the walk is only there to prepare the
    // removal.
    for (fs::recursive_directory_iterator it(dir_, ignored), end; it != end;
         it.increment(ignored)) {
      fs::permissions(it->path(), fs::owner_all | fs::add_perms, ignored);
    }
    fs::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

TEST_F(FileHelperTest, WholeFilesRoundTripTheirBytes) {
  // The length is given because the zero byte would otherwise end the text after "a". The high
  // byte and the CR LF show up any conversion of text on the way.
  const std::string bytes("a\0b\xFF\r\n", 6);
  const std::wstring path = W(Path("data.bin"));
  EXPECT_TRUE(write_whole_file(path, bytes.data(), bytes.size()));
  EXPECT_EQ(bytes, read_whole_file(path));
  EXPECT_EQ(6u, get_file_size(path));
  // The second text is shorter than the first; without truncation four old bytes would remain and
  // the size would still be 6.
  EXPECT_TRUE(write_whole_file(path, "xy", 2));  // truncates
  EXPECT_EQ("xy", read_whole_file(path));
  EXPECT_EQ(2u, get_file_size(path));
}

// Names that are no text in the locale reach the system unchanged and come back unchanged.
TEST_F(FileHelperTest, PathsKeepBytesThatAreNoText) {
  VELA_SKIP_ON_WINDOWS("names are UTF-16 there: bytes that are no text in the ANSI code page "
                       "name no file");
  // The space ends the hex escape as well as being part of the name. Like the backslash it has to
  // survive as an ordinary character.
  const std::string folder = Path("caf\xe9 a\\b");
  fs::create_directory(folder);
  // 0xff is never valid in UTF-8, and 0xc3 starts a two-byte character that the dot cannot
  // complete, so a strict decoder fails on both.
  const std::string path = folder + "/n\xff\xc3.txt";
  EXPECT_TRUE(write_whole_file(W(path), "abc", 3));
  EXPECT_EQ("abc", read_whole_file(W(path)));
  EXPECT_EQ(3u, get_file_size(W(path)));
  std::vector<std::wstring> out;
  ASSERT_TRUE(list_files(W(folder), out, true, nullptr, true));
  ASSERT_EQ(1u, out.size());
  // The listing returns the folder joined with the name, so this compares the bytes of both parts.
  EXPECT_EQ(path, Slashed(wide_to_ansi(out[0])));
  EXPECT_TRUE(remove_directory(W(folder)));
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(FileHelperTest, WhatCannotBeOpenedGivesEmptyResults) {
  EXPECT_EQ("", read_whole_file(W(Path("missing"))));
  EXPECT_EQ(0u, get_file_size(W(Path("missing"))));
  // A folder exists but has no bytes to read, and the answer is the same as for a missing file. A
  // caller cannot tell the two apart, nor either of them from an empty file.
  EXPECT_EQ("", read_whole_file(W(dir_)));
  EXPECT_EQ(0u, get_file_size(W(dir_)));
  // Writing into a missing folder still answers true, and creates nothing.
  EXPECT_TRUE(write_whole_file(W(Path("no/such.bin")), "x", 1));
  EXPECT_FALSE(fs::exists(Path("no")));
}

TEST_F(FileHelperTest, RemoveDirectoryTakesEverythingBelowAndAlwaysSucceeds) {
  fs::create_directories(Path("tree/a/b"));
  Put(Path("tree/a/b/f.txt"), "x");
  Put(Path("tree/g.txt"), "y");
  EXPECT_TRUE(remove_directory(W(Path("tree"))));
  EXPECT_FALSE(fs::exists(Path("tree")));
  // The tree is already gone and the answer is still true, so the result does not say whether
  // anything was removed.
  EXPECT_TRUE(remove_directory(W(Path("tree"))));
  Put(Path("plain.txt"), "z");
  // Despite its name the function also takes a single file.
  EXPECT_TRUE(remove_directory(W(Path("plain.txt"))));
  EXPECT_FALSE(fs::exists(Path("plain.txt")));
}

// One call of list_files and what it should add. extensions is a comma-separated list, each with
// its dot, and nullptr means no filter.
struct ListCase {
  const char* name;
  bool recursive;
  const wchar_t* extensions;
  bool files_only;
  std::vector<std::string> expected;  // relative to the root, in any order
};

TEST_F(FileHelperTest, ListFilesFiltersByKindAndExactExtension) {
  fs::create_directories(Path("root/sub/deeper"));
  // A folder whose name looks like a text file: the filter applies to folder names too, unless
  // only files are wanted.
  fs::create_directories(Path("root/folder.txt"));
  for (const char* name : {"a.txt", "B.TXT", "c.ini", "d.tar.gz", "noext", "sub/e.txt",
                           "sub/deeper/f.ini", "folder.txt/g.log"}) {
    Put(Path("root/") + name, name);
  }
  // An extension is what follows the last dot, dot included, and is compared exactly: d.tar.gz
  // matches ".gz" but not ".tar.gz", and B.TXT does not match ".txt". Empty items between commas
  // match nothing, or "noext" would turn up for ",.ini,". The filter limits what is reported, not
  // where the walk goes: sub does not match ".txt", yet sub/e.txt is found.
  const ListCase cases[] = {
      {"flat, everything", false, nullptr, false,
       {"a.txt", "B.TXT", "c.ini", "d.tar.gz", "noext", "sub", "folder.txt"}},
      {"flat, files", false, nullptr, true, {"a.txt", "B.TXT", "c.ini", "d.tar.gz", "noext"}},
      {"flat .txt is case-sensitive and matches folders", false, L".txt", false,
       {"a.txt", "folder.txt"}},
      {"flat .txt files", false, L".txt", true, {"a.txt"}},
      {"only the last extension counts", false, L".tar.gz", true, {}},
      {"last extension", false, L".gz", true, {"d.tar.gz"}},
      {"extensions need their dot", false, L"txt", true, {}},
      {"empty items ignored", false, L",.ini,", true, {"c.ini"}},
      {"recursive files", true, nullptr, true,
       {"a.txt", "B.TXT", "c.ini", "d.tar.gz", "noext", "sub/e.txt", "sub/deeper/f.ini",
        "folder.txt/g.log"}},
      {"recursive .txt,.ini files", true, L".txt,.ini", true,
       {"a.txt", "c.ini", "sub/e.txt", "sub/deeper/f.ini"}},
      {"recursive everything", true, nullptr, false,
       {"a.txt", "B.TXT", "c.ini", "d.tar.gz", "noext", "sub", "sub/e.txt", "sub/deeper",
        "sub/deeper/f.ini", "folder.txt", "folder.txt/g.log"}},
  };
  const std::string root = Path("root");
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The list starts with an entry of its own, which must still be first after the call; the
    // results are read from index 1 on.
    std::vector<std::wstring> out{L"kept"};
    EXPECT_TRUE(list_files(W(root), out, c.recursive, c.extensions, c.files_only));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(L"kept", out[0]);  // appended to, never cleared
    std::vector<std::string> got;
    for (size_t i = 1; i < out.size(); ++i) {
      const std::string full = Slashed(wide_to_ansi(out[i]));
      ASSERT_EQ(root + "/", full.substr(0, root.size() + 1));
      // The prefix was checked above; the extra 1 skips the slash behind the root.
      got.push_back(full.substr(root.size() + 1));
    }
    std::vector<std::string> expected = c.expected;
    // The system gives a folder's entries in no fixed order, so both sides are sorted before they
    // are compared.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, got);
  }
}

TEST_F(FileHelperTest, RecursiveListingPutsAFolderBeforeItsContent) {
  fs::create_directories(Path("root/x/y"));
  Put(Path("root/x/y/z.txt"), "z");
  Put(Path("root/x/w.txt"), "w");
  std::vector<std::wstring> out;
  ASSERT_TRUE(list_files(W(Path("root")), out, true, nullptr, false));
  // Maps each path to its place in the list, so that order can be checked without fixing the order
  // of siblings such as y and w.txt.
  std::map<std::wstring, size_t> position;
  for (size_t i = 0; i < out.size(); ++i) position[Slashed(out[i])] = i;
  // Checked first because operator[] adds a missing path with position 0, which could let a
  // comparison below pass by chance.
  ASSERT_EQ(4u, position.size());
  EXPECT_LT(position[W(Path("root/x"))], position[W(Path("root/x/y"))]);
  EXPECT_LT(position[W(Path("root/x"))], position[W(Path("root/x/w.txt"))]);
  EXPECT_LT(position[W(Path("root/x/y"))], position[W(Path("root/x/y/z.txt"))]);
}

TEST_F(FileHelperTest, ListingAMissingFolderGivesNothing) {
  std::vector<std::wstring> out;
  // A missing folder counts as an empty one and gives true, unlike the plain file in the next
  // test, which gives false.
  EXPECT_TRUE(list_files(W(Path("missing")), out, true, L".txt", true));
  EXPECT_TRUE(out.empty());
}

TEST_F(FileHelperTest, ListingAFileIsAnError) {
  Put(Path("file.txt"), "x");
  std::vector<std::wstring> out;
  EXPECT_FALSE(list_files(W(Path("file.txt")), out, false, nullptr, false));
  EXPECT_TRUE(out.empty());
}

TEST_F(FileHelperTest, TreeDeeperThanThePathLimitFailsTheWalkPartWay) {
  // Short names first, then each level renamed to a long name from the bottom up, so that no
  // single call needs a path beyond the limit; the walk then meets one it cannot open.
  constexpr int kLevels = 18;
  // 250 bytes fit the usual limit of 255 for one name. Eighteen levels of 251 bytes with their
  // slashes come to 4518, beyond the 4096 bytes that Linux allows for a path.
  const std::string long_name(250, 'L');
  std::vector<std::string> short_paths{Path("root")};
  for (int i = 0; i < kLevels; ++i) short_paths.push_back(short_paths.back() + "/d");
  ASSERT_TRUE(fs::create_directories(short_paths.back()));
  // The deepest folder goes first, while all its parents still have short names. From the top
  // down, the paths in short_paths would stop existing after the first rename.
  for (int i = kLevels; i >= 1; --i)
    fs::rename(short_paths[i], short_paths[i - 1] + "/" + long_name);

  std::vector<std::wstring> out;
  // Only stored here and checked after the names are short again: a failed assertion at this point
  // would leave a tree that TearDown cannot walk.
  const bool listed = list_files(W(Path("root")), out, true, nullptr, false);

  // Undone from the top down: after each step long_path consists of short names only, so every
  // rename handles just one long name.
  std::string long_path = Path("root");
  for (int i = 1; i <= kLevels; ++i) {  // back to short names so the folder can be removed
    fs::rename(long_path + "/" + long_name, long_path + "/d");
    long_path += "/d";
  }
  EXPECT_FALSE(listed);
  ASSERT_FALSE(out.empty());
  // The walk must have stopped before reporting every level, but what it found up to then stays in
  // the list.
  EXPECT_LT(out.size(), static_cast<size_t>(kLevels));
  EXPECT_EQ(W(Path("root/") + long_name), Slashed(out[0]));
}

TEST_F(FileHelperTest, UnreadableSubfolderFailsTheWalkButKeepsWhatWasFound) {
  fs::create_directories(Path("root/locked"));
  Put(Path("root/locked/secret.txt"), "s");
  fs::permissions(Path("root/locked"), fs::no_perms);
  // Some users, root among them, can read the folder in spite of its permissions. The probe opens
  // it directly, and if that works the failure under test cannot be brought about.
  boost::system::error_code probe;
  fs::directory_iterator check(Path("root/locked"), probe);
  if (!probe) GTEST_SKIP() << "folder permissions are not enforced for this user";
  std::vector<std::wstring> out;
  EXPECT_FALSE(list_files(W(Path("root")), out, true, nullptr, false));
  // The locked folder is reported before its content is opened, so it is in the list while
  // secret.txt is not.
  EXPECT_EQ(std::vector<std::wstring>{W(Path("root/locked"))}, out);
}

// Points HOME and the XDG variables at a temp folder for one test, restoring them afterwards.
class UserFoldersTest : public FileHelperTest {
 protected:
  // The base class goes first because TearDown runs even after a skip in SetUp and needs dir_ by
  // then. At that point saved_ may still be empty, so nothing is restored that was not changed.
  void SetUp() override {
    FileHelperTest::SetUp();
    VELA_SKIP_ON_WINDOWS("XDG user folders");
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
      // The flag records whether the variable was set at all, so that TearDown can unset it again
      // and not leave an empty value behind.
      const char* value = std::getenv(name);
      saved_[name] = value != nullptr ? std::make_pair(true, std::string(value))
                                      : std::make_pair(false, std::string());
      kd_common::os::unset_environment_variable(name);
    }
    home_ = Path("home");
    fs::create_directories(home_ + "/.config");
    kd_common::os::set_environment_variable("HOME", home_.c_str());
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value.first) kd_common::os::set_environment_variable(name.c_str(), value.second.c_str());
      else kd_common::os::unset_environment_variable(name.c_str());
    }
    // This folder is kept by the os code and not in the environment, so the loop above does not
    // reset it; an empty name stands for none chosen.
    os::set_common_desktop_dir("");
    FileHelperTest::TearDown();
  }
  // A second call for the same folder replaces the file, which lets a test go through several
  // texts.
  void UserDirs(const std::string& folder, const std::string& text) {
    fs::create_directories(folder);
    Put(folder + "/user-dirs.dirs", text);
  }

  std::map<std::string, std::pair<bool, std::string>> saved_;
  std::string home_;
};

// There is no user-dirs.dirs at this point, so the answer is the fallback. Asking for the folder
// also makes it.
TEST_F(UserFoldersTest, DesktopDefaultsToHomeDesktopAndIsCreated) {
  EXPECT_EQ(W(home_ + "/Desktop"), get_desktop_dir());
  EXPECT_TRUE(fs::is_directory(home_ + "/Desktop"));
}

// Blanks before the key and around the equals sign are accepted, and a later line overrides an
// earlier one. A closing slash is dropped, so "$HOME/" gives the home folder itself. A value that
// is neither absolute nor below $HOME counts as not set and leads to the fallback.
TEST_F(UserFoldersTest, DesktopFollowsUserDirs) {
  struct Case {
    const char* name;
    std::string file;
    std::string expected;  // "~" stands for the home folder
  } cases[] = {
      {"relative to home", "# c\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "~/Schreibtisch"},
      {"absolute", "XDG_DESKTOP_DIR=\"" + dir_ + "/abs desk/\"\n", dir_ + "/abs desk"},
      {"last line wins", "XDG_DESKTOP_DIR=\"$HOME/one\"\n  XDG_DESKTOP_DIR = \"$HOME/two\"\n",
       "~/two"},
      {"escaped quote", "XDG_DESKTOP_DIR=\"$HOME/a\\\"b\"\n", "~/a\"b"},
      {"home itself", "XDG_DESKTOP_DIR=\"$HOME/\"\n", "~"},
      {"commented out", "#XDG_DESKTOP_DIR=\"$HOME/x\"\n", "~/Desktop"},
      {"relative path ignored", "XDG_DESKTOP_DIR=\"x\"\n", "~/Desktop"},
      {"other keys ignored", "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n", "~/Desktop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserDirs(home_ + "/.config", c.file);
    // Only the leading "~" is exchanged: "~/two" becomes the home folder followed by "/two", and
    // "~" alone the home folder.
    const std::string expected =
        c.expected[0] == '~' ? home_ + c.expected.substr(1) : c.expected;
    EXPECT_EQ(W(expected), get_desktop_dir());
    EXPECT_TRUE(fs::is_directory(expected));
  }
}

TEST_F(UserFoldersTest, DesktopHonoursXdgConfigHome) {
  // Both files are valid and name different folders, so the result shows which of them was read.
  UserDirs(home_ + "/.config", "XDG_DESKTOP_DIR=\"$HOME/wrong\"\n");
  UserDirs(Path("cfg"), "XDG_DESKTOP_DIR=\"$HOME/right\"\n");
  kd_common::os::set_environment_variable("XDG_CONFIG_HOME", Path("cfg").c_str());
  EXPECT_EQ(W(home_ + "/right"), get_desktop_dir());
  // Not absolute: ignored.
  kd_common::os::set_environment_variable("XDG_CONFIG_HOME", "relative/cfg");
  EXPECT_EQ(W(home_ + "/wrong"), get_desktop_dir());
}

TEST_F(UserFoldersTest, DesktopThatCannotBeMadeIsEmpty) {
  // A file stands where a parent folder would be needed, so making the folder fails for every
  // user, whatever their permissions.
  Put(Path("blocker"), "a file where the folder should go");
  UserDirs(home_ + "/.config", "XDG_DESKTOP_DIR=\"" + Path("blocker") + "/desk\"\n");
  EXPECT_EQ(L"", get_desktop_dir());
}

TEST_F(UserFoldersTest, CommonDesktopIsTheUserDesktopUnlessNamed) {
  EXPECT_EQ(get_desktop_dir(), get_common_desktop_dir());
  // The closing slash is given on purpose: the answer comes back without it, and the folder with
  // its parent is made on request.
  os::set_common_desktop_dir(Path("public/desk/"));
  EXPECT_EQ(W(Path("public/desk")), get_common_desktop_dir());
  EXPECT_TRUE(fs::is_directory(Path("public/desk")));
}

TEST_F(UserFoldersTest, LocalAppDataIsXdgDataHome) {
  EXPECT_EQ(W(home_ + "/.local/share"), get_local_appdata_dir());
  kd_common::os::set_environment_variable("XDG_DATA_HOME", Path("data").c_str());
  EXPECT_EQ(W(Path("data")), get_local_appdata_dir());
  // A relative value is treated as if the variable were unset, the same rule as for the other XDG
  // folders.
  kd_common::os::set_environment_variable("XDG_DATA_HOME", "relative");
  EXPECT_EQ(W(home_ + "/.local/share"), get_local_appdata_dir());
}

struct StateHomeCase {
  const char* name;
  const char* xdg_state_home;  // nullptr: unset; "@": the test's folder "state/"
  const char* expected;        // below HOME ("~/...") or the test's folder ("@...")
};

// GoogleTest finds this through the type's namespace and shows the case's name in its messages
// instead of raw bytes.
void PrintTo(const StateHomeCase& c, std::ostream* out) { *out << c.name; }

class StateHome : public UserFoldersTest, public ::testing::WithParamInterface<StateHomeCase> {};

TEST_P(StateHome, IsXdgStateHomeWhenAbsoluteElseInHome) {
  const StateHomeCase& c = GetParam();
  // Turns the table's short forms into real paths, as the temp folder is not known when the table
  // is built. "@//" becomes the state folder with two slashes behind it. An empty text has '\0' at
  // index 0, matches neither mark and comes back empty, as does any other text unchanged.
  const auto place = [this](const std::string& text) {
    if (text[0] == '~') return home_ + text.substr(1);
    if (text[0] == '@') return Path("state") + text.substr(1);
    return text;
  };
  // For nullptr the variable stays as SetUp left it, unset. The "Empty" case does set it, to an
  // empty value, and both must lead to the folder in HOME.
  if (c.xdg_state_home)
    kd_common::os::set_environment_variable("XDG_STATE_HOME", place(c.xdg_state_home).c_str());
  EXPECT_EQ(place(c.expected), os::state_home_dir());
  // Named, never made.
  EXPECT_FALSE(fs::exists(os::state_home_dir()));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, StateHome,
    ::testing::Values(StateHomeCase{"Unset", nullptr, "~/.local/state"},
                      StateHomeCase{"Absolute", "@", "@"},
                      StateHomeCase{"TrailingSlashes", "@//", "@"},
                      StateHomeCase{"Relative", "relative/state", "~/.local/state"},
                      StateHomeCase{"Empty", "", "~/.local/state"}),
    [](const ::testing::TestParamInfo<StateHomeCase>& info) {
      // The name becomes part of the test's name, where GoogleTest takes only letters, digits and
      // underscores, and it must be unique in the table.
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace kd_common
