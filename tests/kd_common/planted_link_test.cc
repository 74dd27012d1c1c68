// A link planted at a name the launcher writes: every writer of the OS layer and the profile
// writer put a real file there and leave the link's target alone, while folders the installation
// itself links elsewhere are still followed.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "kd_common/os/file_io.h"
#include "kd_common/os/file_mode.h"
#include "kd_common/os/folder_chain.h"
#include "kd_common/os/stdio_file.h"
#include "kd_common/profile.h"
#include "kd_common/text.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace os = kd_common::os;

constexpr char kPrecious[] = "someone's precious bytes";

bool IsLink(const std::string& path) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
#endif
}

// Makes a symbolic link at `link` naming `target`; false where the system refuses (Windows
// keeps links for administrators and developer mode, and Wine's support is partial).
bool MakeLink(const std::string& target, const std::string& link, bool folder) {
#ifdef _WIN32
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  std::string native = target;
  for (char& c : native)
    if (c == '/') c = '\\';
  const DWORD flags = kUnprivileged | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  return CreateSymbolicLinkA(link.c_str(), native.c_str(), flags) != 0 && IsLink(link);
#else
  static_cast<void>(folder);
  return symlink(target.c_str(), link.c_str()) == 0;
#endif
}

bool Exists(const std::string& path) {
#ifdef _WIN32
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
#endif
}

std::string Content(const std::string& path) {
  std::string bytes;
  return os::read_file(path, &bytes) == os::ReadStatus::kOk ? bytes : "(unreadable)";
}

bool MakeFolder(const std::string& path) {
#ifdef _WIN32
  return CreateDirectoryA(path.c_str(), nullptr) != 0;
#else
  return mkdir(path.c_str(), 0777) == 0;
#endif
}

bool WriteThroughStream(const std::string& path, const char* mode) {
  std::FILE* file = os::open_stdio_file(path, mode);
  if (file == nullptr) return false;
  const bool written = std::fputs("fresh", file) >= 0;
  return std::fclose(file) == 0 && written;
}

bool WriteInstalledFile(const std::string& path) {
  os::InstalledFile file(path);
  return file.Open() && file.Write("fresh", 5) && file.Commit();
}

struct Writer {
  const char* what;
  std::function<bool(const std::string& path)> write;
  const char* written;  // what the name holds afterwards
};

const Writer kWriters[] = {
    {"whole-file write", [](const std::string& p) { return os::write_file(p, "fresh", 5); },
     "fresh"},
    {"stream that truncates", [](const std::string& p) { return WriteThroughStream(p, "wb"); },
     "fresh"},
    {"stream that appends", [](const std::string& p) { return WriteThroughStream(p, "ab"); },
     "fresh"},
    {"atomic replace", [](const std::string& p) { return os::replace_file(p, "fresh", 5); },
     "fresh"},
    {"installed file", WriteInstalledFile, "fresh"},
    {"profile write",
     [](const std::string& p) {
       return kd_common::profile_write_string(kd_common::ansi_to_wide(p), L"a", L"k", L"fresh");
     },
     "[a]\nk=fresh\n"},
};

class PlantedLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeFolder(temp_.Join("inst")));
    ASSERT_TRUE(MakeFolder(temp_.Join("outside")));
    ASSERT_TRUE(os::write_file(victim(), kPrecious, sizeof(kPrecious) - 1));
  }
  std::string victim() const { return temp_.Join("outside/victim.txt"); }

  vela_test::TempDir temp_;
};

TEST_F(PlantedLink, AtAFileNameIsReplacedByTheFileAndItsTargetIsUntouched) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.what);
    const std::string name = temp_.Join(std::string("inst/") + writer.what);
    if (!MakeLink(victim(), name, false)) GTEST_SKIP() << "the system makes no symbolic link here";
    ASSERT_TRUE(IsLink(name));

    EXPECT_TRUE(writer.write(name));
    EXPECT_EQ(Content(victim()), kPrecious);
    EXPECT_FALSE(IsLink(name));
    // A profile write starts from an empty file: the link's target is not carried into it.
    EXPECT_EQ(Content(name), writer.written);
  }
}

TEST_F(PlantedLink, ThatDanglesCreatesNothingWhereItPoints) {
  const std::string nowhere = temp_.Join("outside/made-by-the-launcher.txt");
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.what);
    const std::string name = temp_.Join(std::string("inst/") + writer.what);
    if (!MakeLink(nowhere, name, false)) GTEST_SKIP() << "the system makes no symbolic link here";

    EXPECT_TRUE(writer.write(name));
    EXPECT_FALSE(Exists(nowhere));
    EXPECT_FALSE(IsLink(name));
    EXPECT_EQ(Content(name), writer.written);
  }
}

// The installation's own links, at its root and its top folders, are where its owner put it.
TEST_F(PlantedLink, AtAnInstallationFolderIsFollowed) {
  ASSERT_TRUE(MakeFolder(temp_.Join("outside/config")));
  if (!MakeLink(temp_.Join("outside/config"), temp_.Join("inst/config"), true))
    GTEST_SKIP() << "the system makes no symbolic link here";
  ASSERT_TRUE(kd_common::profile_write_string(
      kd_common::ansi_to_wide(temp_.Join("inst/config/config.ini")), L"a", L"k", L"v"));
  EXPECT_EQ(Content(temp_.Join("outside/config/config.ini")), "[a]\nk=v\n");
  EXPECT_TRUE(IsLink(temp_.Join("inst/config")));

  ASSERT_TRUE(os::make_folders_below(temp_.Join("inst"), "config/skins"));
  EXPECT_TRUE(IsLink(temp_.Join("inst/config")));
  EXPECT_TRUE(Exists(temp_.Join("outside/config/skins")));
}

// Below the top folders every folder is the release's: a link planted there (update/sub leading
// to a folder elsewhere) gives way to a real folder, and the folder it named stays as it was.
TEST_F(PlantedLink, BelowTheTopFoldersGivesWayToARealFolder) {
  ASSERT_TRUE(MakeFolder(temp_.Join("inst/update")));
  if (!MakeLink(temp_.Join("outside"), temp_.Join("inst/update/sub"), true))
    GTEST_SKIP() << "the system makes no symbolic link here";

  ASSERT_TRUE(os::make_folders_below(temp_.Join("inst"), "update/sub/deeper"));
  EXPECT_FALSE(IsLink(temp_.Join("inst/update/sub")));
  EXPECT_TRUE(Exists(temp_.Join("inst/update/sub/deeper")));
  EXPECT_FALSE(Exists(temp_.Join("outside/deeper")));
  EXPECT_EQ(Content(victim()), kPrecious);
}

TEST(FolderChain, RefusesWhatIsNoFolderChain) {
  vela_test::TempDir temp;
  ASSERT_TRUE(os::write_file(temp.Join("file"), "x", 1));
  const struct {
    const char* relative;
    bool made;
  } cases[] = {
      {"a/b/c", true},  {"a//./b", true},   {"", true},
      {"a/../b", false}, {"file/x", false}, {"file", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(os::make_folders_below(temp.path(), c.relative), c.made) << c.relative;
  EXPECT_TRUE(Exists(temp.Join("a/b/c")));
  EXPECT_FALSE(Exists(temp.Join("b")));
  EXPECT_TRUE(os::make_folders_below(temp.Join("new/root"), "x"));
  EXPECT_TRUE(Exists(temp.Join("new/root/x")));
}

#ifndef _WIN32

// A FIFO planted at a name would hold a writer until some reader came: it is refused at once.
TEST_F(PlantedLink, AFifoAtAFileNameIsRefusedNotWaitedOn) {
  const std::string name = temp_.Join("inst/update.part");
  ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
  EXPECT_FALSE(os::write_file(name, "fresh", 5));
  EXPECT_EQ(os::open_stdio_file(name, "ab"), nullptr);
}

// What the replacement of a private file is written into is private from its first byte:
// a reader who opened it meanwhile would keep reading after the rename.
TEST(AtomicFileMode, TheTempFileGrantsNoMoreThanTheFileItReplaces) {
  vela_test::TempDir temp;
  const mode_t old_mask = umask(022);
  const struct {
    const char* what;
    int existing;  // -1: no file yet
    unsigned new_file_mode;
    unsigned temp_mode;
    unsigned final_mode;
  } cases[] = {
      {"private file", 0600, 0666, 0600, 0600},
      {"shared file", 0644, 0666, 0644, 0644},
      {"new private file", -1, 0600, 0600, 0600},
      {"shared file given a secret", 0644, 0600, 0600, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = temp.Join(c.what);
    if (c.existing >= 0) {
      ASSERT_TRUE(os::write_file(path, "old", 3));
      chmod(path.c_str(), static_cast<mode_t>(c.existing));
    }
    os::AtomicFile file(path, c.new_file_mode);
    ASSERT_TRUE(file.Open());
    struct stat info;
    ASSERT_EQ(stat(file.temp_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.temp_mode);
    ASSERT_TRUE(file.Write("new", 3) && file.Commit());
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.final_mode);
  }
  umask(old_mask);
}

#endif  // !_WIN32

}  // namespace
