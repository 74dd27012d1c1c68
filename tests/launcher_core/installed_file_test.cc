// Installed files: the mode rule, replacement by rename, and what is left after a failure.
#include "kd_common/os/file_mode.h"

#include <cerrno>
#include <cstdio>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "support/engine_fixture.h"
#include "support/platform.h"

namespace vela_test {
namespace {

namespace fs = boost::filesystem;
using kd_common::os::InstalledFile;

// The rule gets the first bytes and their count, and a head one byte short of a signature counts
// as plain data: "#" gives 0644 where "#!" gives 0755, and an empty head gives 0644. Each system
// knows just its own programs, so an ELF head is plain on Windows and "MZ" is plain elsewhere.
TEST(InstalledFileMode, NewFilesAreExecutableOnlyWhenTheyLookLikePrograms) {
  // "\x7f" stands apart from "ELF" because a hex escape swallows the hex digits that follow it,
  // and E is one.
  const struct {
    std::string head;
    unsigned mode;
  } kCases[] = {
#ifdef _WIN32
      {"MZ\x90", 0755}, {"MZ", 0755}, {"M", 0644}, {std::string("\x7f" "ELF\x02", 5), 0644},
      {"#!/bin/sh", 0644},
#else
      {std::string("\x7f" "ELF\x02", 5), 0755}, {"#!/bin/sh", 0755}, {"#!", 0755},
      {"#", 0644}, {"\x7f" "EL", 0644}, {"MZ\x90", 0644},
#endif
      {"", 0644}, {"plain text", 0644},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(kd_common::os::mode_for_new_file(c.head.data(), c.head.size()), c.mode) << c.head;
}

// Tests that inspect leftovers keep sources and link destinations outside "dir", so that listing
// "dir" shows exactly what an install left beside its target.
class InstalledFileTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(temp_.Join("dir")); }
  // Only the path: SetUp creates the folder but no target, so a test that needs an earlier version
  // writes it first.
  std::string target() const { return temp_.Join("dir/target.bin"); }
  // Runs a whole replacement and stops at the first step that fails. The file object is destroyed
  // on return, so an install that did not reach its commit is abandoned here. A mode of -1 asks
  // for no particular mode.
  bool Install(const std::string& data, int mode = -1) {
    InstalledFile file(target());
    return file.Open() && file.Write(data.data(), data.size()) && file.Commit(mode);
  }
  TempDir temp_;
};

TEST_F(InstalledFileTest, TargetChangesOnlyAtCommit) {
  WriteFile(target(), "old");
  InstalledFile file(target());
  ASSERT_TRUE(file.Open());
  ASSERT_TRUE(file.Write("new content", 11));
  EXPECT_EQ(ReadFile(target()), "old");
  // The bytes must be readable through a second open before the commit, so Write may not hold them
  // back in a buffer.
  EXPECT_EQ(ReadFile(file.temp_path()), "new content");
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(ReadFile(target()), "new content");
  // The commit renames the temporary file onto the target, so its own name must be gone from the
  // folder.
  EXPECT_EQ(ListFilesBelow(temp_.Join("dir")), (std::vector<std::string>{"target.bin"}));
}

TEST_F(InstalledFileTest, DiscardedOrAbandonedWritesLeaveTheTarget) {
  WriteFile(target(), "old");
  {
    // The inner scope matters: the destructor has to run before the checks below, since it is what
    // removes the temporary file.
    InstalledFile file(target());
    ASSERT_TRUE(file.Open());
    file.Write("half", 4);
  }  // never committed
  EXPECT_EQ(ReadFile(target()), "old");
  EXPECT_EQ(ListFilesBelow(temp_.Join("dir")), (std::vector<std::string>{"target.bin"}));
}

TEST_F(InstalledFileTest, LeftoverOfAKilledRunIsReused) {
  WriteFile(target(), "old");
  // The temporary name is fixed, so a killed run's file lies exactly where the next run writes. It
  // is longer than the new content on purpose: without truncation the target would read "newbage
  // of a killed run" and so on.
  WriteFile(temp_.Join("dir/.target.bin.vela-new"), "garbage of a killed run, longer than new");
  ASSERT_TRUE(Install("new"));
  EXPECT_EQ(ReadFile(target()), "new");
  EXPECT_EQ(ListFilesBelow(temp_.Join("dir")), (std::vector<std::string>{"target.bin"}));
}

// The order of precedence is the mode asked for, then the mode of the file being replaced, then
// the rule for new files. So an ELF head over an existing 0600 stays 0600, and plain text over
// 0751 stays executable.
TEST_F(InstalledFileTest, Modes) {
  VELA_SKIP_ON_WINDOWS("POSIX permission bits");
  const std::string elf("\x7f" "ELF", 4);
  const struct {
    const char* what;
    int existing;  // -1: no file before
    std::string data;
    int asked;
    int result;
  } kCases[] = {
      {"new text", -1, "text", -1, 0644},        {"new program", -1, elf, -1, 0755},
      {"new script", -1, "#!/bin/sh", -1, 0755}, {"existing keeps", 0600, elf, -1, 0600},
      {"existing exec", 0751, "text", -1, 0751}, {"asked wins", 0600, "text", 0640, 0640},
  };
  for (const auto& c : kCases) {
    // Without this the previous case's file would count as the existing one, and the cases with -1
    // would inherit its mode.
    fs::remove(target());
    if (c.existing >= 0) WriteFile(target(), "old", c.existing);
    ASSERT_TRUE(Install(c.data, c.asked)) << c.what;
    EXPECT_EQ(FileMode(target()), c.result) << c.what;
  }
}

TEST_F(InstalledFileTest, LinkAtTheTargetIsReplacedNotFollowed) {
  VELA_SKIP_ON_WINDOWS("symbolic links, which Windows grants only to administrators");
  const std::string outside = temp_.Join("outside.txt");
  WriteFile(outside, "outside");
  WriteFile(target(), "");
  fs::remove(target());
  // A rename replaces the link itself, whereas opening the target for writing would go through it
  // and overwrite the outside file.
  fs::create_symlink(outside, target());
  ASSERT_TRUE(Install("new"));
  EXPECT_EQ(ReadFile(outside), "outside");
  EXPECT_FALSE(fs::is_symlink(target()));
  EXPECT_EQ(ReadFile(target()), "new");
}

// Open has to refuse before a byte is written, with ELOOP as the error, or the write would land in
// the outside file. Installing by link treats the same situation differently: it replaces the
// planted link.
TEST_F(InstalledFileTest, LinkPlantedUnderTheTempNameIsNotFollowed) {
  VELA_SKIP_ON_WINDOWS("symbolic links, which Windows grants only to administrators");
  const std::string outside = temp_.Join("outside.txt");
  WriteFile(outside, "outside");
  WriteFile(target(), "old");
  fs::create_symlink(outside, temp_.Join("dir/.target.bin.vela-new"));
  InstalledFile file(target());
  EXPECT_FALSE(file.Open());
  EXPECT_EQ(file.error(), ELOOP);
  EXPECT_EQ(ReadFile(outside), "outside");
  EXPECT_EQ(ReadFile(target()), "old");
}

TEST_F(InstalledFileTest, CopyFailures) {
  WriteFile(target(), "old");
  const struct {
    std::string source;
    std::string target;
    int error;
  } kCases[] = {
#ifdef _WIN32
      // GetLastError's codes: file not found, access denied, path not found.
      {temp_.Join("missing"), target(), 2},
      {temp_.Join("dir"), target(), 5},
      {temp_.Join("dir/target.bin"), temp_.Join("no/such/folder/x"), 3},
#else
      {temp_.Join("missing"), target(), ENOENT},
      {temp_.Join("dir"), target(), EISDIR},
      {temp_.Join("dir/target.bin"), temp_.Join("no/such/folder/x"), ENOENT},
#endif
  };
  for (const auto& c : kCases) {
    // Both functions have the same signature and must report the same error for each case, so
    // callers can swap one for the other.
    for (auto install : {kd_common::os::install_file_copy, kd_common::os::install_file_link}) {
      // Starts at 0, which is no expected code, so a failure that leaves the error unset is
      // caught.
      int error = 0;
      EXPECT_FALSE(install(c.source, c.target, &error)) << c.source;
      EXPECT_EQ(error, c.error) << c.source;
    }
  }
  EXPECT_EQ(ReadFile(target()), "old");
  // Lists the whole temporary folder, not only "dir", so a stray file beside the sources would
  // show as well.
  EXPECT_EQ(ListFilesBelow(temp_.path()), (std::vector<std::string>{"dir/target.bin"}));
}

TEST_F(InstalledFileTest, CopyOfALargeFile) {
  // The 17 extra bytes make the last piece of a copy in blocks a short one.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The first term alone repeats every 256 bytes. The second adds one every 2048 bytes, so byte 0
  // is 0 and byte 2048 is 1, and a block written twice or out of place next to its neighbour
  // changes the content.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 11));
  WriteFile(temp_.Join("source.bin"), big);
  int error = -1;
  ASSERT_TRUE(kd_common::os::install_file_copy(temp_.Join("source.bin"), target(), &error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ReadFile(target()), big);
}

TEST_F(InstalledFileTest, LinkedInstallSharesTheFileAndKeepsTheTargetsMode) {
  WriteFile(target(), "old", 0750);
  // Read back instead of compared with 0750, because Windows does not keep these bits as given.
  const int mode = FileMode(target());
  const std::string source = temp_.Join("update.bin");
  WriteFile(source, "new content");
  int error = -1;
  ASSERT_TRUE(kd_common::os::install_file_link(source, target(), &error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ReadFile(target()), "new content");
  // Both names now lead to one file, so writing into update.bin in place would change the
  // installed program too.
  EXPECT_TRUE(fs::equivalent(target(), source));
  EXPECT_EQ(FileMode(target()), mode);
  // Replacing the source by rename, as the downloader does, leaves the installed file alone.
  WriteFile(source + ".part", "next release");
  fs::rename(source + ".part", source);
  EXPECT_EQ(ReadFile(target()), "new content");
  EXPECT_EQ(ListFilesBelow(temp_.Join("dir")), (std::vector<std::string>{"target.bin"}));
}

TEST_F(InstalledFileTest, LinkedInstallOfNewFilesTakesTheModeFromTheirFirstBytes) {
  VELA_SKIP_ON_WINDOWS("POSIX permission bits");
  const struct {
    std::string data;
    unsigned mode;
  } kCases[] = {{std::string("\x7f" "ELF\x02rest", 9), 0755}, {"#!/bin/sh\n", 0755},
                {"text", 0644}, {"", 0644}};
  for (const auto& c : kCases) {
    const std::string source = temp_.Join("update.bin");
    WriteFile(source, c.data);
    // Each case needs an absent target, or the mode of the file before it would be kept instead of
    // derived.
    fs::remove(target());
    ASSERT_TRUE(kd_common::os::install_file_link(source, target(), nullptr));
    EXPECT_EQ(ReadFile(target()), c.data);
    EXPECT_EQ(FileMode(target()), static_cast<int>(c.mode)) << c.data;
  }
}

TEST_F(InstalledFileTest, LinkedInstallCopiesWhatItMustNotLink) {
  VELA_SKIP_ON_WINDOWS("symbolic links, which Windows grants only to administrators");
  // A source that is a symbolic link is copied: the installation gets a regular file, never
  // a link to wherever it pointed.
  const std::string real = temp_.Join("real.bin");
  WriteFile(real, "real");
  const std::string source = temp_.Join("update.bin");
  fs::create_symlink(real, source);
  ASSERT_TRUE(kd_common::os::install_file_link(source, target(), nullptr));
  // symlink_status looks at the name itself; a plain status would follow a link and report the
  // regular file behind it.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target())));
  // Rules out a hard link to the file behind the symbolic link, which the check above would
  // accept.
  EXPECT_FALSE(fs::equivalent(target(), real));
  EXPECT_EQ(ReadFile(target()), "real");
  // A link planted under the temporary name is replaced, not followed.
  const std::string outside = temp_.Join("outside");
  WriteFile(outside, "outside");
  const std::string planted = temp_.Join("dir/.target.bin.vela-new");
  fs::create_symlink(outside, planted);
  WriteFile(real, "second");
  // The source becomes a regular file, so the rule about symbolic link sources no longer applies
  // and only the planted link is under test.
  fs::remove(source);
  WriteFile(source, "second");
  ASSERT_TRUE(kd_common::os::install_file_link(source, target(), nullptr));
  EXPECT_EQ(ReadFile(target()), "second");
  EXPECT_EQ(ReadFile(outside), "outside");
  EXPECT_EQ(ListFilesBelow(temp_.Join("dir")), (std::vector<std::string>{"target.bin"}));
}

TEST_F(InstalledFileTest, LinkedInstallAcrossFileSystemsCopies) {
  VELA_SKIP_ON_WINDOWS("/dev/shm as a second file system");
  // /dev/shm is a file system of its own on the Linux systems this runs on.
  const fs::path other = fs::path("/dev/shm") / fs::unique_path("vela-link-%%%%%%%%");
  ASSERT_TRUE(fs::create_directory(other));
  const std::string source = (other / "update.bin").string();
  WriteFile(source, "from another file system");
  // A second name is refused exactly across file systems.
  boost::system::error_code cross;
  // Probes with the error code overload, which does not throw: an error means two file systems,
  // success means the folders share one and there is nothing to test.
  fs::create_hard_link(source, temp_.Join("probe"), cross);
  fs::remove(temp_.Join("probe"));
  if (cross) {
    ASSERT_TRUE(kd_common::os::install_file_link(source, target(), nullptr));
    EXPECT_EQ(ReadFile(target()), "from another file system");
    EXPECT_FALSE(fs::equivalent(target(), source));
  }
  // This folder lies outside temp_ and is removed here, ahead of the skip, which returns from the
  // test.
  fs::remove_all(other);
  if (!cross) GTEST_SKIP() << "the temp folder and /dev/shm are one file system";
}

}  // namespace
}  // namespace vela_test
