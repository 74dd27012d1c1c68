// ZipExtractor against archives made on the spot: layout, replacement, modes, names that try to
// leave the destination, and damaged archives.
#include "launcher_core/zip_extractor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "kd_common/text.h"
#include "support/engine_fixture.h"
#include "support/platform.h"

namespace vela_test {
namespace {

using kd_common::ansi_to_wide;
using kd_common::wide_to_ansi;

// File type bits of a Unix mode. A test joins them with permission bits to form a member's mode,
// as in kRegular | 0755, and AddZipMember stores the sum in the upper half of the entry's external
// attributes.
constexpr int kRegular = 0100000;
constexpr int kFolder = 0040000;
constexpr int kLink = 0120000;

// Gives each test its own temp folder and extractor. The archive and the destination are siblings
// in that folder, and neither exists until a test or the extractor makes it, so a test can tell
// whether an extraction created the destination.
class ZipExtractorTest : public ::testing::Test {
 protected:
  // Log checks read the files this call switches on. The log is shared by the whole process, so
  // tests compare line counts taken before and after a step instead of expecting absolute numbers.
  ZipExtractorTest() { EnableTestLog(); }
  std::string archive() const { return temp_.Join("package.zip"); }
  std::string dest() const { return temp_.Join("dest"); }
  bool UnzipAll() { return extractor_.UnzipAll(ansi_to_wide(archive()), ansi_to_wide(dest())); }

  TempDir temp_;
  ZipExtractor extractor_;
};

TEST_F(ZipExtractorTest, CreatesFoldersAndFilesOfANewTree) {
  // A name ending in "/" with no data is a folder entry. docs/guide has no entry of its own, so
  // its folder has to come from the file's path. The -1 stores no Unix mode, and the true after it
  // stores top.txt without compression.
  ASSERT_TRUE(WriteZip(archive(), {{"docs/", ""},
                                   {"docs/guide/manual.txt", "manual"},
                                   {"top.txt", "top", -1, true}}));
  EXPECT_TRUE(UnzipAll());
  EXPECT_EQ(ReadFile(dest() + "/docs/guide/manual.txt"), "manual");
  EXPECT_EQ(ReadFile(dest() + "/top.txt"), "top");
  // Only regular files are listed, in sorted order, so the folder entry does not show up here.
  EXPECT_EQ(ListFilesBelow(dest()), (std::vector<std::string>{"docs/guide/manual.txt", "top.txt"}));
}

TEST_F(ZipExtractorTest, ReplacesFilesOfTheSameNameAndLeavesOthers) {
  WriteFile(dest() + "/a.txt", "old a");
  WriteFile(dest() + "/keep.txt", "keep");
  ASSERT_TRUE(WriteZip(archive(), {{"a.txt", "new a"}, {"b\\c.txt", "new c"}}));
  EXPECT_TRUE(UnzipAll());
  EXPECT_EQ(ReadFile(dest() + "/a.txt"), "new a");
  EXPECT_EQ(ReadFile(dest() + "/keep.txt"), "keep");
  EXPECT_EQ(ReadFile(dest() + "/b/c.txt"), "new c");  // "\" separates folders as well
  // Nothing of the temp files stays behind.
  EXPECT_EQ(ListFilesBelow(dest()), (std::vector<std::string>{"a.txt", "b/c.txt", "keep.txt"}));
}

TEST_F(ZipExtractorTest, EmptyArchiveCreatesTheDestinationOnly) {
  // With no members the archive still gets its end record, so it is a valid zip and not an
  // unreadable file.
  ASSERT_TRUE(WriteZip(archive(), {}));
  EXPECT_TRUE(UnzipAll());
  EXPECT_TRUE(FileExists(dest()));
  EXPECT_TRUE(ListFilesBelow(dest()).empty());
}

TEST_F(ZipExtractorTest, MissingOrUnreadableArchiveFailsAndCreatesNothing) {
  // No archive has been written yet: this is the missing case, and the text file below is the
  // unreadable one.
  EXPECT_FALSE(UnzipAll());
  EXPECT_FALSE(FileExists(dest()));
  WriteFile(archive(), "this is no zip archive at all");
  EXPECT_FALSE(UnzipAll());
  // The list is empty for a missing folder as well as for an empty one, so this checks only that
  // no file was unpacked.
  EXPECT_TRUE(ListFilesBelow(dest()).empty());
}

TEST_F(ZipExtractorTest, MatchingTakesOnlyEntriesContainingTheText) {
  // The text may stand anywhere in the entry's path, so res/img/logo.ico and logo.ico.bak both
  // match. Case counts, which leaves LOGO.ICO out. A match keeps its folders below the
  // destination.
  ASSERT_TRUE(WriteZip(archive(), {{"res/img/logo.ico", "icon"}, {"res/other.png", "png"},
                                   {"logo.ico.bak", "bak"}, {"LOGO.ICO", "upper"}}));
  EXPECT_TRUE(extractor_.UnzipMatching(ansi_to_wide(archive()), L"logo.ico",
                                       ansi_to_wide(dest())));
  EXPECT_EQ(ListFilesBelow(dest()),
            (std::vector<std::string>{"logo.ico.bak", "res/img/logo.ico"}));
  EXPECT_EQ(ReadFile(dest() + "/res/img/logo.ico"), "icon");
}

TEST_F(ZipExtractorTest, AnEntryPastTheBoundEndsTheExtractionWithNothingOfItInstalled) {
  // The bound is inclusive: an entry of 1000 bytes is installed, one of 1001 is refused.
  constexpr uint64_t kBound = 1000;
  struct Case {
    const char* what;
    size_t size;
    bool store;
    bool installed;
  };
  // Each size is tried deflated and stored, because the bound is on unpacked bytes: 1001 zeros
  // deflate to far fewer than 1000 bytes and must still be refused.
  const Case cases[] = {
      {"deflated, at the bound", kBound, false, true},
      {"stored, at the bound", kBound, true, true},
      {"deflated, one byte past", kBound + 1, false, false},
      {"stored, one byte past", kBound + 1, true, false},
      {"deflated zeros, far past", 1 << 20, false, false},
  };
  for (const Case& c : cases) {
    // A folder for each case keeps files of one case out of the next one's listing.
    TempDir temp;
    const std::string zip = temp.Join("skin.zip");
    const std::string out = temp.Join("res");
    ZipMember logo{"logo.ico", std::string(c.size, '\0')};
    logo.store = c.store;
    // All three names contain "logo.ico", so all are wanted. The one before the tested entry shows
    // that earlier files stay, and the one after it shows whether the extraction went on.
    ASSERT_TRUE(WriteZip(zip, {{"a/logo.ico", "small"}, logo, {"z/logo.ico", "after"}}));
    // The cases log the same line to the same files, so only the growth from here on belongs to
    // this case. The full entry name after the colon keeps a/logo.ico from being counted.
    const int logged = CountLogLines("entry past the bound of 1000 bytes: logo.ico");
    // A new extractor for each case, so that entry_too_large cannot carry over from the case
    // before.
    ZipExtractor extractor;
    extractor.SetEntryLimit(kBound);
    EXPECT_EQ(extractor.UnzipMatching(ansi_to_wide(zip), L"logo.ico", ansi_to_wide(out)),
              c.installed)
        << c.what;
    EXPECT_EQ(extractor.entry_too_large(), !c.installed) << c.what;
    EXPECT_EQ(CountLogLines("entry past the bound of 1000 bytes: logo.ico") - logged,
              c.installed ? 0 : 1)
        << c.what;
    // The refused entry leaves no file, not even its temp file, and ends the extraction.
    const std::vector<std::string> expected =
        c.installed ? std::vector<std::string>{"a/logo.ico", "logo.ico", "z/logo.ico"}
                    : std::vector<std::string>{"a/logo.ico"};
    EXPECT_EQ(ListFilesBelow(out), expected) << c.what;
  }
}

TEST_F(ZipExtractorTest, FileModes) {
  VELA_SKIP_ON_WINDOWS("POSIX permission bits");
  // Both files exist with 0700 before the extraction. One is replaced by an entry without a mode,
  // the other by an entry with one.
  WriteFile(dest() + "/existing_private", "old", 0700);
  WriteFile(dest() + "/existing_stored", "old", 0700);
  // The literal is split because E is a hex digit and would otherwise be read as part of \x7f. The
  // length counts the seven bytes of the string.
  const std::string elf("\x7f" "ELF\x02\x01\x01", 7);
  ASSERT_TRUE(WriteZip(archive(), {{"stored_exec", "x", kRegular | 0755},
                                   {"stored_private", "x", kRegular | 0600},
                                   {"elf_no_mode", elf},
                                   {"script_no_mode", "#!/bin/sh\necho hi\n"},
                                   {"text_no_mode", "hello"},
                                   {"existing_private", "new"},
                                   {"existing_stored", "new", kRegular | 0644},
                                   {"setuid", "x", kRegular | 04755}}));
  EXPECT_TRUE(UnzipAll());
  // A stored mode wins, even over that of an existing file: 0700 becomes 0644. Without one, a
  // replaced file keeps its own mode, and a new file gets 0755 if its content starts like an ELF
  // program or a "#!" script, else 0644. The setuid bit is dropped, so 04755 ends as 0755.
  const struct {
    const char* name;
    int mode;
  } kCases[] = {
      {"stored_exec", 0755},      {"stored_private", 0600},   {"elf_no_mode", 0755},
      {"script_no_mode", 0755},   {"text_no_mode", 0644},     {"existing_private", 0700},
      {"existing_stored", 0644},  {"setuid", 0755},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(FileMode(dest() + "/" + c.name), c.mode) << c.name;
}

// The unflagged name is in the locale's charset (the ANSI code page on Windows), as the
// archiving tool of a machine with that locale writes it; narrow paths are in it too.
TEST_F(ZipExtractorTest, NamesInUtf8AndTheLocaleCharset) {
  // The last true sets the flag that marks the name as UTF-8; the second entry leaves it unset.
  ASSERT_TRUE(WriteZip(archive(), {{"数据/文件.txt", "flagged", -1, false, false, false, true},
                                   {wide_to_ansi(L"plain/名字.txt"), "unflagged"}}));
  EXPECT_TRUE(UnzipAll());
  EXPECT_EQ(ReadFile(dest() + wide_to_ansi(L"/数据/文件.txt")), "flagged");
  EXPECT_EQ(ReadFile(dest() + wide_to_ansi(L"/plain/名字.txt")), "unflagged");
}

// Entries that would land outside the destination are skipped; the rest is unpacked.
TEST_F(ZipExtractorTest, EntriesLeavingTheDestinationAreSkipped) {
  // A sibling of the destination, so that "../outside" leads to it from there and an escaped file
  // would be seen.
  const std::string outside = temp_.Join("outside");
  // Covers a leading "..", one in the middle, backslashes, an absolute path, a folder entry and a
  // symbolic link, whose data is its target. The link's own name lies inside the destination, so
  // it is skipped for its type.
  ASSERT_TRUE(WriteZip(archive(), {{"../outside/dotdot.txt", "evil"},
                                   {"ok/../../outside/middle.txt", "evil"},
                                   {"..\\outside\\backslash.txt", "evil"},
                                   {outside + "/absolute.txt", "evil"},
                                   {"../outside/", ""},
                                   {"link", "../outside/linked.txt", kLink | 0777},
                                   {"good/file.txt", "good"}}));
  const int skipped_before = CountLogLines("skipped");
  EXPECT_TRUE(UnzipAll());
  EXPECT_FALSE(FileExists(outside));
  // Lists from the temp folder itself, not from dest, so a file written anywhere beside the
  // destination would show as well.
  EXPECT_EQ(ListFilesBelow(temp_.path()),
            (std::vector<std::string>{"dest/good/file.txt", "package.zip"}));
  EXPECT_FALSE(FileExists(dest() + "/link"));
  // Four files, one folder and one link: each is logged as skipped once, and good/file.txt is not.
  EXPECT_EQ(CountLogLines("skipped") - skipped_before, 6);
}

// Links found on the disk: the destination's top folders may be the installation's own links
// and are followed; a link planted deeper, or at an entry's own name, is replaced, and what it
// named elsewhere is left as it was.
TEST_F(ZipExtractorTest, LinksPlantedInTheDestinationAreReplacedNotWrittenThrough) {
  if (!kCanMakeSymlinks) GTEST_SKIP() << "the test cannot make symbolic links here";
  namespace fs = std::filesystem;
  const std::string outside = temp_.Join("outside");
  WriteFile(outside + "/victim.txt", "someone's file");
  WriteFile(outside + "/data/old.txt", "old data");
  fs::create_directories(dest() + "/update");
  // The three links cover a top folder (data), a deeper folder (update/sub) and a file at an
  // entry's own name (top.txt). Only the first may be followed.
  fs::create_directory_symlink(outside + "/data", dest() + "/data");
  fs::create_directory_symlink(outside, dest() + "/update/sub");
  fs::create_symlink(outside + "/victim.txt", dest() + "/top.txt");
  ASSERT_TRUE(WriteZip(archive(), {{"update/sub/victim.txt", "release"},
                                   {"update/sub/new.txt", "release"},
                                   {"top.txt", "release"},
                                   {"data/level.dat", "level"}}));

  EXPECT_TRUE(UnzipAll());
  EXPECT_EQ(ReadFile(outside + "/victim.txt"), "someone's file");
  EXPECT_FALSE(FileExists(outside + "/new.txt"));
  EXPECT_FALSE(fs::is_symlink(dest() + "/update/sub"));
  EXPECT_EQ(ReadFile(dest() + "/update/sub/victim.txt"), "release");
  EXPECT_FALSE(fs::is_symlink(dest() + "/top.txt"));
  EXPECT_EQ(ReadFile(dest() + "/top.txt"), "release");
  // The top folder's link is the installation's: followed.
  EXPECT_TRUE(fs::is_symlink(dest() + "/data"));
  EXPECT_EQ(ReadFile(outside + "/data/level.dat"), "level");
}

// A damaged entry fails the extraction and leaves its target as it was; entries before it are
// in place, entries after it are still unpacked.
TEST_F(ZipExtractorTest, DamagedEntriesFailAndLeaveTheirTargetWhole) {
  struct Case {
    const char* what;
    ZipMember damaged;
  };
  // The first case stores readable data with a wrong checksum, so the fault shows only once all
  // bytes have been read. The second claims deflate for bytes that are no deflate stream, so
  // unpacking itself fails.
  const Case kCases[] = {
      {"bad crc", {"victim.txt", "new data", -1, true, true}},
      {"data that does not inflate", {"victim.txt", "not deflate data at all", -1, false, false,
                                      true}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    const std::string zip = temp.Join("p.zip"), dest = temp.Join("dest");
    WriteFile(dest + "/victim.txt", "old data");
    ASSERT_TRUE(WriteZip(zip, {{"before.txt", "before"}, c.damaged, {"after.txt", "after"}}));
    EXPECT_FALSE(extractor_.UnzipAll(ansi_to_wide(zip), ansi_to_wide(dest)));
    EXPECT_EQ(ReadFile(dest + "/victim.txt"), "old data");
    EXPECT_EQ(ReadFile(dest + "/before.txt"), "before");
    EXPECT_EQ(ReadFile(dest + "/after.txt"), "after");
    // The exact list also shows that no temp file of the damaged entry is left.
    EXPECT_EQ(ListFilesBelow(dest),
              (std::vector<std::string>{"after.txt", "before.txt", "victim.txt"}));
  }
}

TEST_F(ZipExtractorTest, TruncatedArchiveFailsAndChangesNothing) {
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  ASSERT_TRUE(WriteZip(archive(), {{"a.bin", big}, {"b.bin", big}}));
  const std::string whole = ReadFile(archive());
  // A zip keeps its directory at the end, so cutting off the second half removes it. No entry can
  // then be looked up, and the old a.bin stays.
  WriteFile(archive(), whole.substr(0, whole.size() / 2));
  WriteFile(dest() + "/a.bin", "old");
  EXPECT_FALSE(UnzipAll());
  EXPECT_EQ(ListFilesBelow(dest()), (std::vector<std::string>{"a.bin"}));
  EXPECT_EQ(ReadFile(dest() + "/a.bin"), "old");
}

// Entries that share bytes, or run into the directory, unpack to more than the archive holds:
// such an archive is refused whole, before its first entry.
class OverlappingArchive : public ZipExtractorTest,
                           public ::testing::WithParamInterface<CraftedZip> {};

TEST_P(OverlappingArchive, IsRefusedWithNothingUnpacked) {
  WriteFile(archive(), CraftZip(GetParam()));
  // Two of the three layouts hold an entry named a.txt, so a refusal that came too late would
  // replace this file.
  WriteFile(dest() + "/a.txt", "installed a");
  const int refused_before = CountLogLines("archive refused, its entries overlap: ");
  EXPECT_FALSE(UnzipAll());
  // Every name in the layouts contains ".txt", so the refusal is not due to a lack of matches. The
  // check has to hold for both ways of extracting, hence two log lines below.
  EXPECT_FALSE(extractor_.UnzipMatching(ansi_to_wide(archive()), L".txt", ansi_to_wide(dest())));
  EXPECT_EQ(ListFilesBelow(dest()), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(ReadFile(dest() + "/a.txt"), "installed a");
  EXPECT_EQ(CountLogLines("archive refused, its entries overlap: ") - refused_before, 2);
}

INSTANTIATE_TEST_SUITE_P(Layouts, OverlappingArchive,
                         ::testing::Values(CraftedZip::kSharedBytes, CraftedZip::kQuotedEntry,
                                           CraftedZip::kIntoDirectory));

// What the usual archiver writes passes the same check: streamed entries with data descriptors
// and zip64 records, and archives behind a prefix (a self-extractor), offsets adjusted or not.
TEST_F(ZipExtractorTest, ArchivesOfTheUsualToolAreAccepted) {
  VELA_SKIP_ON_WINDOWS("the archives are made by the zip tool through /bin/sh");
  WriteFile(temp_.Join("src/dir/one.txt"), "one");
  WriteFile(temp_.Join("src/two.txt"), std::string(100000, 't'));
  // Changing into src first makes the names in the archive relative to it.
  const std::string zip = "cd '" + temp_.Join("src") + "' && zip -q";
  // Puts 5000 zero bytes in front of the archive that cat then appends. Offsets in the directory
  // are then 5000 too small, until zip -A in the last case corrects them.
  const std::string prefix = "head -c 5000 /dev/zero > '" + archive() + "' && ";
  // An archive read from standard input has one entry named "-", which is unpacked under that
  // name.
  const struct {
    const char* what;
    std::string command;
    std::vector<std::string> files;
  } kCases[] = {
      {"plain", zip + " -r '" + archive() + "' dir two.txt", {"dir/one.txt", "two.txt"}},
      {"streamed", "printf streamed | zip -q '" + archive() + "' -", {"-"}},
      {"behind a prefix", zip + " -r '" + temp_.Join("p.zip") + "' dir && " + prefix + "cat '" +
                              temp_.Join("p.zip") + "' >> '" + archive() + "'",
       {"dir/one.txt"}},
      {"behind a prefix, adjusted",
       zip + " -r '" + temp_.Join("p.zip") + "' two.txt && " + prefix + "cat '" +
           temp_.Join("p.zip") + "' >> '" + archive() + "' && zip -q -A '" + archive() + "'",
       {"two.txt"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // The zip tool adds to an archive that already exists, so one left from the previous case
    // would bring its entries along.
    std::remove(archive().c_str());
    std::remove(temp_.Join("p.zip").c_str());
    TempDir out;
    ASSERT_EQ(RunProcess({"/bin/sh", "-c", c.command}), 0);
    EXPECT_TRUE(extractor_.UnzipAll(ansi_to_wide(archive()), ansi_to_wide(out.Join("d"))));
    EXPECT_EQ(ListFilesBelow(out.Join("d")), c.files);
  }
}

TEST_F(ZipExtractorTest, FileEntryOverAFolderFails) {
  // The folder holds a file, so the check below shows that neither the folder nor its content
  // gives way to the entry.
  WriteFile(dest() + "/taken/inner.txt", "inner");
  ASSERT_TRUE(WriteZip(archive(), {{"taken", "a file where a folder is"}}));
  EXPECT_FALSE(UnzipAll());
  EXPECT_EQ(ReadFile(dest() + "/taken/inner.txt"), "inner");
}

}  // namespace
}  // namespace vela_test
