// Files on Windows: replacement by MoveFileExW and what attributes do in it, devices that are no
// files, links against copies, drive roots, version resources and the loader's and the shell's
// paths. Off Windows every case is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kd_common/os/drive_root.h"
#include "kd_common/os/file_io.h"
#include "kd_common/os/file_mode.h"
#include "kd_common/os/file_stream.h"
#include "kd_common/os/paths.h"
#include "kd_common/os/process.h"
#include "kd_common/os/spawn.h"
#include "kd_common/os/version_block.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace os = kd_common::os;

#ifdef _WIN32

// For a path that cannot be queried this is INVALID_FILE_ATTRIBUTES, which has all bits set. A
// bare mask would then find any attribute present, so Has rules that value out first.
DWORD Attributes(const std::string& path) { return GetFileAttributesA(path.c_str()); }

bool Has(const std::string& path, DWORD attribute) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & attribute) != 0;
}

DWORD LinkCount(const std::string& path) {
  // Access 0 is enough to query the file's information, and sharing everything keeps this handle
  // from getting in the way of others.
  HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info = {};
  const bool ok = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  // An existing file has at least one name, so 0 can only mean that the query failed.
  return ok ? info.nNumberOfLinks : 0;
}

std::string Content(const std::string& path) {
  std::string bytes;
  // The marker differs from the contents the tests write, so a failed read shows up as a mismatch
  // and not as an empty file.
  return os::read_file(path, &bytes) == os::ReadStatus::kOk ? bytes : "(unreadable)";
}

// The names in a folder, "." and ".." left out.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA entry;
  // FindFirstFileA already fills in the first entry, hence the do-while: the entry is used before
  // the next one is asked for. A search that cannot start gives an empty list.
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = entry.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  return names;
}

#endif  // _WIN32

TEST(FileReplaceWin32, AReadOnlyOrHiddenTargetIsReplacedAndKeepsItsAttributes) {
#ifndef _WIN32
  GTEST_SKIP() << "file attributes exist only on Windows";
#else
  vela_test::TempDir dir;
  const struct {
    const char* name;
    DWORD attributes;
  } cases[] = {{"read-only.ini", FILE_ATTRIBUTE_READONLY},
               {"hidden.ini", FILE_ATTRIBUTE_HIDDEN},
               {"both.ini", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN}};
  for (const auto& c : cases) {
    const std::string path = dir.Join(c.name);
    ASSERT_TRUE(os::write_file(path, "old", 3));
    // The attributes are set after the old content is written, because a read-only file cannot be
    // opened for writing.
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), c.attributes));
    EXPECT_TRUE(os::replace_file(path, "new", 3)) << c.name;
    EXPECT_EQ(Content(path), "new") << c.name;
    // Only the bits of the case are compared. The system may set others by itself, such as the
    // archive bit.
    EXPECT_EQ(Attributes(path) & c.attributes, c.attributes) << c.name;
    // DeleteFile refuses a read-only file, so the attribute is taken off before the folder has to
    // go.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  // A new file without the owner's write bit is read-only.
  ASSERT_TRUE(os::replace_file(dir.Join("new.ini"), "x", 1, 0444));
  EXPECT_TRUE(Has(dir.Join("new.ini"), FILE_ATTRIBUTE_READONLY));
  // The mode is worked out from the read-only attribute alone: 0444 with it, 0666 without it.
  // Other permission bits have nothing to be stored in.
  EXPECT_EQ(os::regular_file_mode(dir.Join("new.ini")), 0444);
  SetFileAttributesA(dir.Join("new.ini").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(os::regular_file_mode(dir.Join("new.ini")), 0666);
#endif
}

// A file open elsewhere keeps its name until it is closed: the replacement fails whole.
TEST(FileReplaceWin32, ATargetHeldOpenStaysWholeAndNoTempFileIsLeft) {
#ifndef _WIN32
  GTEST_SKIP() << "Windows keeps the name of an open file";
#else
  vela_test::TempDir dir;
  const std::string path = dir.Join("config.ini");
  ASSERT_TRUE(os::write_file(path, "old", 3));
  // The handle shares reading but not deletion, and that is what stops another file from being
  // moved over this name.
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(os::replace_file(path, "new", 3));
  CloseHandle(held);
  EXPECT_EQ(Content(path), "old");
  // The target is the only name left, so the failed replacement took its own temp file away again.
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"config.ini"});
  // The same call now succeeds, which shows that the open handle was the only obstacle.
  EXPECT_TRUE(os::replace_file(path, "new", 3));
  EXPECT_EQ(Content(path), "new");
#endif
}

TEST(FileReplaceWin32, TempFilesOfEndedWritersAreRemoved) {
#ifndef _WIN32
  GTEST_SKIP() << "Windows process ids in temp names are tested on Windows";
#else
  // The id of a process that has surely ended: one of ours, waited for.
  int error = 0;
  // ComSpec names the command interpreter. The fixed path serves only where the variable is not
  // set.
  const int ended = os::spawn_process_argv(
      std::string(getenv("ComSpec") ? getenv("ComSpec") : "C:\\windows\\system32\\cmd.exe"),
      {"cmd.exe", "/C", "exit 0"}, "", &error);
  ASSERT_GT(ended, 0) << error;
  ASSERT_EQ(os::wait_process(ended), 0);

  vela_test::TempDir dir;
  const std::string path = dir.Join("f.ini");
  const std::string self = std::to_string(os::current_process_id());
  // The writer's process id follows the target's name: for id 4312 the name is
  // ".f.ini.4312.1.ab.tmp". Whether that process still runs decides if the file is abandoned.
  const std::string abandoned = ".f.ini." + std::to_string(ended) + ".1.ab.tmp";
  const std::string written_now = ".f.ini." + self + ".1.ab.tmp";
  // Where the id would stand there is a word, so this is no writer's temp file and has to stay,
  // although it starts and ends like one.
  const std::string unrelated = ".f.ini.notes.tmp";
  for (const std::string& name : {abandoned, written_now, unrelated})
    ASSERT_TRUE(os::write_file(dir.Join(name), "x", 1));
  // An abandoned file may carry the read-only attribute of its target. Deletion alone would fail
  // on it, so the cleanup has to cope with the attribute too.
  ASSERT_TRUE(SetFileAttributesA(dir.Join(abandoned).c_str(), FILE_ATTRIBUTE_READONLY));
  os::remove_abandoned_temp_files(path);
  std::vector<std::string> names = Names(dir.path());
  // The order of a folder listing depends on the file system. Sorted, the name with the id comes
  // first, since digits sort before the "n" of "notes".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{written_now, unrelated}));
#endif
}

TEST(FileReadWin32, DevicesAndFoldersAreNoFiles) {
#ifndef _WIN32
  GTEST_SKIP() << "DOS device names exist only on Windows";
#else
  vela_test::TempDir dir;
  std::string bytes;
  // NUL can be opened like a file and reads as empty, so it has to be refused for its kind. It
  // exists, hence kFailed and not kMissing.
  EXPECT_EQ(os::read_file("NUL", &bytes), os::ReadStatus::kFailed);
  EXPECT_EQ(os::read_file(dir.path(), &bytes), os::ReadStatus::kFailed);
  EXPECT_EQ(os::read_file(dir.Join("missing"), &bytes), os::ReadStatus::kMissing);
  // Here the folder is missing too, for which Windows has an error code of its own. Both codes
  // have to come out as kMissing.
  EXPECT_EQ(os::read_file(dir.Join("missing\\below"), &bytes), os::ReadStatus::kMissing);
  uint64_t size = 0;
  EXPECT_FALSE(os::regular_file_size("NUL", &size));
  EXPECT_FALSE(os::regular_file_size(dir.path(), &size));
  os::FileStream stream;
  EXPECT_FALSE(stream.Open("NUL", true));
  EXPECT_FALSE(stream.Open(dir.path(), true));
  EXPECT_FALSE(os::write_file("NUL\\x", "x", 1));
#endif
}

// A running image cannot be replaced under any of its names: images get copies of their own,
// so the name in the update folder stays free for the next download.
TEST(InstalledFileWin32, ImagesAreCopiedOtherFilesLinked) {
#ifndef _WIN32
  GTEST_SKIP() << "the image rule of hard links is Windows's";
#else
  vela_test::TempDir dir;
  // Two links mean that source and target are one file under two names; one link means that the
  // target has a copy of its own. The image case has both the name and the first bytes of an
  // executable.
  const struct {
    const char* name;
    const char* content;
    DWORD links;
  } cases[] = {{"data.pak", "data", 2}, {"velagc.exe", "MZ\x90\x00", 1}};
  for (const auto& c : cases) {
    const std::string source = dir.Join(std::string("source-") + c.name);
    const std::string target = dir.Join(c.name);
    ASSERT_TRUE(os::write_file(source, c.content, 4));
    int error = 0;
    ASSERT_TRUE(os::install_file_link(source, target, &error)) << c.name << " " << error;
    // The length is given because the image's content ends in a zero byte, which a plain C string
    // would lose.
    EXPECT_EQ(Content(target), std::string(c.content, 4)) << c.name;
    EXPECT_EQ(LinkCount(target), c.links) << c.name;
  }
#endif
}

TEST(InstalledFileWin32, ReadOnlyFollowsTheModeOrTheTarget) {
#ifndef _WIN32
  GTEST_SKIP() << "file attributes exist only on Windows";
#else
  vela_test::TempDir dir;
  const std::string target = dir.Join("installed.dll");
  // The steps build on each other, since each one replaces the file the step before left behind.
  // 0444 makes the target read-only and -1, which gives no mode, keeps it so; 0644 makes it
  // writable and the second -1 keeps that. In a different order the -1 steps would expect
  // something else.
  const struct {
    int mode;
    bool read_only_after;
  } steps[] = {{0444, true}, {-1, true}, {0644, false}, {-1, false}};
  for (const auto& step : steps) {
    // Each step has an InstalledFile of its own, which is gone before the next one opens the same
    // target. The second and third steps also have to get past a target that is read-only.
    os::InstalledFile file(target);
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Write("MZ", 2));
    ASSERT_TRUE(file.Commit(step.mode)) << step.mode << " " << file.error();
    EXPECT_EQ(Has(target, FILE_ATTRIBUTE_READONLY), step.read_only_after) << step.mode;
  }
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"installed.dll"});
#endif
}

// Attributes belong to the file, not to one of its names.
TEST(InstalledFileWin32, AHiddenTargetGetsACopyAndTheSourceStaysAsItWas) {
#ifndef _WIN32
  GTEST_SKIP() << "file attributes exist only on Windows";
#else
  vela_test::TempDir dir;
  const std::string source = dir.Join("source.ini");
  const std::string target = dir.Join("hidden.ini");
  ASSERT_TRUE(os::write_file(source, "new", 3));
  ASSERT_TRUE(os::write_file(target, "old", 3));
  ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_HIDDEN));
  int error = 0;
  // With a hard link the two names would share one set of attributes, and keeping the target
  // hidden would hide the source as well. So this ordinary file, which would otherwise be linked,
  // is copied.
  ASSERT_TRUE(os::install_file_link(source, target, &error)) << error;
  EXPECT_EQ(Content(target), "new");
  EXPECT_TRUE(Has(target, FILE_ATTRIBUTE_HIDDEN));
  EXPECT_FALSE(Has(source, FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(LinkCount(source), 1u);
#endif
}

TEST(InstalledFileWin32, ErrorsAreTheSystemsCodes) {
#ifndef _WIN32
  GTEST_SKIP() << "Win32 error codes exist only on Windows";
#else
  vela_test::TempDir dir;
  int error = 0;
  EXPECT_FALSE(os::install_file_copy(dir.Join("missing"), dir.Join("t"), &error));
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  // The folder is missing here, not just the file, so the code differs from the one above. It also
  // shows that Open does not create folders.
  os::InstalledFile file(dir.Join("no-folder\\t"));
  EXPECT_FALSE(file.Open());
  EXPECT_EQ(file.error(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(os::mode_for_new_file("MZ", 2), 0755u);
  // The literal is split because a hex escape takes in as many hex digits as follow, and the E of
  // ELF is one. On Windows an ELF head does not count as executable, so it gets the mode of plain
  // data.
  EXPECT_EQ(os::mode_for_new_file("\x7f" "ELF", 4), 0644u);
#endif
}

TEST(DriveRootWin32, OnlyAPathFromADriveLetterHasARoot) {
#ifndef _WIN32
  GTEST_SKIP() << "drive letters exist only on Windows";
#else
  // The letter keeps its case and a forward slash becomes a backslash: "d:/games" gives "d:\".
  // "C:relative" has no root because it depends on the current folder of that drive, and a network
  // path has no drive letter.
  const struct {
    const char* path;
    const char* root;
  } cases[] = {{"C:\\Games\\Vela", "C:\\"}, {"d:/games", "d:\\"},   {"E:\\", "E:\\"},
               {"C:relative", ""},          {"\\\\host\\share\\x", ""}, {"\\games", ""},
               {"games\\vela", ""},         {"1:\\x", ""},            {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(os::drive_root(c.path), c.root) << c.path;
#endif
}

TEST(VersionResourceWin32, TheVersionComesFromTheResourceNotFromBytesInTheFile) {
#ifndef _WIN32
  GTEST_SKIP() << "version resources exist only on Windows";
#else
  // The block as it stands in a resource, but in a file that is no image.
  const uint32_t words[13] = {0xFEEF04BDu, 0x00010000u, 0x00040008u, 0x00010001u, 0x00040008u,
                              0x00010001u, 0x3Fu,       0,           0x00040004u, 1,
                              0,           0,           0};
  vela_test::TempDir dir;
  ASSERT_TRUE(os::write_file(dir.Join("block.bin"), words, sizeof(words)));
  os::FixedFileVersion version;
  // The bytes form a valid block, but the file is no PE image and so has no resource to find it
  // in.
  EXPECT_FALSE(os::read_fixed_file_version(dir.Join("block.bin"), &version));
  EXPECT_FALSE(os::read_fixed_file_version(dir.Join("missing.dll"), &version));
  EXPECT_FALSE(os::read_fixed_file_version(dir.path(), &version));
  char system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
  ASSERT_TRUE(os::read_fixed_file_version(std::string(system) + "\\kernel32.dll", &version));
  // The upper 16 bits are the major number: 0x000A0000 >> 16 is 10.
  EXPECT_GE(version.most_significant >> 16, 5u);  // every NT kernel32 since Windows 2000
#endif
}

TEST(PathsWin32, ModulesAreFoundByTheirOwnNameOrPathOnly) {
#ifndef _WIN32
  GTEST_SKIP() << "the Windows loader's module names are tested on Windows";
#else
  const std::string kernel = os::module_path("kernel32.dll");
  // 13 is the length of "\kernel32.dll" with its backslash. A shorter result would make the substr
  // below start out of range.
  ASSERT_GE(kernel.size(), 13u);
  // The comparison ignores case because the loader may report the name in capitals.
  EXPECT_EQ(_stricmp(kernel.substr(kernel.size() - 13).c_str(), "\\kernel32.dll"), 0);
  EXPECT_EQ(os::module_path("KERNEL32.DLL"), kernel);
  EXPECT_EQ(os::module_path(kernel), kernel);
  // The loader would add ".dll" to this one; it is not the module's name.
  EXPECT_EQ(os::module_path("kernel32"), "");
  EXPECT_EQ(os::module_path("no-such-module.dll"), "");
  const std::string self = os::executable_path();
  EXPECT_EQ(os::module_path(self), self);
  // The path of the running program is given with forward slashes, and the answer has to come back
  // in the loader's own form with backslashes.
  std::string forward = self;
  for (char& c : forward)
    if (c == '\\') c = '/';
  EXPECT_EQ(os::module_path(forward), self);
#endif
}

TEST(PathsWin32, SpecialFoldersAreTheShellsAndTheSettingWins) {
#ifndef _WIN32
  GTEST_SKIP() << "the shell's special folders exist only on Windows";
#else
  for (const std::string& folder : {os::data_home_dir(), os::desktop_dir(), os::home_dir()}) {
    EXPECT_FALSE(folder.empty());
    EXPECT_TRUE(Has(folder, FILE_ATTRIBUTE_DIRECTORY)) << folder;
    EXPECT_NE(folder.back(), '\\') << folder;
  }
  // Taken before the setting changes, so that the end of the test can tell whether the system's
  // folder is back.
  const std::string system_common = os::common_desktop_dir();
  EXPECT_FALSE(system_common.empty());
  vela_test::TempDir dir;
  const std::string chosen = dir.Join("common\\desktop");
  // Neither "common" nor "desktop" exists yet. Both have to be there afterwards, and the trailing
  // backslash has to be gone from the path.
  os::set_common_desktop_dir(chosen + "\\");
  EXPECT_EQ(os::common_desktop_dir(), chosen);
  EXPECT_TRUE(Has(chosen, FILE_ATTRIBUTE_DIRECTORY));
  // The setting outlives this test within the process, so it is cleared here and does not reach
  // later tests.
  os::set_common_desktop_dir("");
  EXPECT_EQ(os::common_desktop_dir(), system_common);
#endif
}

}  // namespace
