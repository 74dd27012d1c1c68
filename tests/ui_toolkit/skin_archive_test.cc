// SkinArchive over archives made on the spot: exact names, missing and damaged entries, the
// size limits, and the three ways to open one.
#include "ui_toolkit/skin_archive.h"

#include <gtest/gtest.h>

#include "support/engine_fixture.h"

namespace ui {
namespace {

using vela_test::ReadFile;
using vela_test::TempDir;
using vela_test::WriteZip;
using vela_test::ZipMember;

class SkinArchiveTest : public ::testing::Test {
 protected:
  std::string path() const { return temp_.Join("skin.zip"); }
  std::shared_ptr<SkinArchive> Open() {
    std::string error;
    std::shared_ptr<SkinArchive> skin = SkinArchive::OpenFile(path(), &error);
    EXPECT_TRUE(skin) << error;
    return skin;
  }
  TempDir temp_;
};

TEST_F(SkinArchiveTest, ReadsEntriesByTheirExactStoredName) {
  ASSERT_TRUE(WriteZip(path(), {{"skin/main.xml", "<Window/>"},
                                {"framework/a.png", "png bytes", -1, true},
                                {"Framework/A.png", "other case"}}));
  std::shared_ptr<SkinArchive> skin = Open();
  ASSERT_TRUE(skin);
  std::string bytes;
  EXPECT_TRUE(skin->Read("skin/main.xml", &bytes));
  EXPECT_EQ(bytes, "<Window/>");
  EXPECT_TRUE(skin->Read("framework/a.png", &bytes));
  EXPECT_EQ(bytes, "png bytes");
  EXPECT_TRUE(skin->Read("Framework/A.png", &bytes));
  EXPECT_EQ(bytes, "other case");
  for (const char* missing : {"skin/MAIN.xml", "main.xml", "skin\\main.xml", "/skin/main.xml", ""}) {
    bytes = "untouched";
    EXPECT_FALSE(skin->Read(missing, &bytes)) << missing;
    EXPECT_EQ(bytes, "untouched") << missing;
  }
}

TEST_F(SkinArchiveTest, RefusesDamagedEntriesAndKeepsReadingOthers) {
  ZipMember stored_bad{"bad_stored.xml", "stored data", -1, true, true};
  ZipMember deflated_bad{"bad_deflated.xml", std::string(1000, 'x'), -1, false, true};
  ZipMember garbage{"garbage.xml", "not deflate", -1, false, false, true};
  ASSERT_TRUE(WriteZip(path(), {stored_bad, deflated_bad, garbage, {"good.xml", "good"}}));
  std::shared_ptr<SkinArchive> skin = Open();
  ASSERT_TRUE(skin);
  std::string bytes;
  EXPECT_FALSE(skin->Read("bad_stored.xml", &bytes));
  EXPECT_FALSE(skin->Read("bad_deflated.xml", &bytes));
  EXPECT_FALSE(skin->Read("garbage.xml", &bytes));
  EXPECT_TRUE(skin->Read("good.xml", &bytes));
  EXPECT_EQ(bytes, "good");
}

TEST_F(SkinArchiveTest, RefusesAnEntryPastItsBound) {
  // Stored, so the bound and not the ratio is what they meet; one archive each, as two would
  // pass the archive's own bound.
  ASSERT_TRUE(WriteZip(path(), {{"big.bin", std::string(kMaxSkinEntryBytes + 1, 'x'), -1, true}}));
  std::shared_ptr<SkinArchive> skin = Open();
  ASSERT_TRUE(skin);
  std::string bytes;
  EXPECT_FALSE(skin->Read("big.bin", &bytes));
  // A larger bound of the caller's does not lift the skin's.
  EXPECT_FALSE(skin->Read("big.bin", &bytes, kMaxSkinEntryBytes * 2));

  ASSERT_TRUE(WriteZip(path(), {{"limit.bin", std::string(kMaxSkinEntryBytes, 'x'), -1, true}}));
  skin = Open();
  ASSERT_TRUE(skin);
  EXPECT_TRUE(skin->Read("limit.bin", &bytes));
  EXPECT_EQ(bytes.size(), kMaxSkinEntryBytes);
  // A caller's own smaller bound (a layout's) holds too.
  EXPECT_FALSE(skin->Read("limit.bin", &bytes, kMaxSkinEntryBytes - 1));
}

// Zeros deflate about a thousand to one; artwork and layouts come nowhere near a hundred.
TEST_F(SkinArchiveTest, RefusesAnEntryThatInflatesLikeABomb) {
  struct Case {
    const char* name;
    std::string data;
    bool store;
    bool read;
  };
  std::string noise(2 * kMinRatioCheckedBytes, '\0');
  uint32_t state = 1;
  for (char& c : noise) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  const Case cases[] = {
      {"zeros_small.png", std::string(kMinRatioCheckedBytes, '\0'), false, true},
      {"zeros_large.png", std::string(kMinRatioCheckedBytes + 1, '\0'), false, false},
      {"zeros_stored.png", std::string(2 * kMinRatioCheckedBytes, '\0'), true, true},
      {"noise.png", noise, false, true},
  };
  std::vector<ZipMember> members;
  for (const Case& c : cases) members.push_back({c.name, c.data, -1, c.store});
  ASSERT_TRUE(WriteZip(path(), members));
  std::shared_ptr<SkinArchive> skin = Open();
  ASSERT_TRUE(skin);
  for (const Case& c : cases) {
    std::string bytes;
    EXPECT_EQ(skin->Read(c.name, &bytes), c.read) << c.name;
    if (c.read) {
      EXPECT_EQ(bytes, c.data) << c.name;
    }
  }
}

// Each lookup goes through the index made at open; an archive of a huge number of entries
// (cheap to make, slow to search) is refused instead.
TEST_F(SkinArchiveTest, ArchivesOfMoreEntriesThanASkinHasAreRefused) {
  std::vector<ZipMember> members;
  for (size_t i = 0; i < ui::kMaxSkinEntries; ++i)
    members.push_back({"e" + std::to_string(i), "", -1, true});
  ASSERT_TRUE(WriteZip(path(), members));
  std::shared_ptr<SkinArchive> skin = Open();
  ASSERT_TRUE(skin);
  std::string bytes = "untouched";
  EXPECT_TRUE(skin->Read("e4095", &bytes));
  EXPECT_EQ(bytes, "");

  members.push_back({"one_more", "", -1, true});
  ASSERT_TRUE(WriteZip(path(), members));
  std::string error;
  EXPECT_FALSE(SkinArchive::OpenFile(path(), &error));
  EXPECT_NE(error.find("4096"), std::string::npos) << error;
}

TEST_F(SkinArchiveTest, OpensFromMemoryWithoutCopying) {
  ASSERT_TRUE(WriteZip(path(), {{"a.txt", "from memory"}}));
  const std::string data = ReadFile(path());
  std::string error;
  std::shared_ptr<SkinArchive> skin = SkinArchive::OpenMemory(data.data(), data.size(), &error);
  ASSERT_TRUE(skin) << error;
  std::string bytes;
  EXPECT_TRUE(skin->Read("a.txt", &bytes));
  EXPECT_EQ(bytes, "from memory");
}

TEST(SkinArchiveOpen, FailsWithAReasonForWhatIsNoArchive) {
  TempDir temp;
  vela_test::WriteFile(temp.Join("text.zip"), "this is no zip archive at all");
  const std::string junk = "PK\x03\x04 truncated";
  std::string error;
  EXPECT_FALSE(SkinArchive::OpenFile(temp.Join("missing.zip"), &error));
  EXPECT_NE(error.find("missing.zip"), std::string::npos);
  error.clear();
  EXPECT_FALSE(SkinArchive::OpenFile(temp.Join("text.zip"), &error));
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_FALSE(SkinArchive::OpenMemory(junk.data(), junk.size(), &error));
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_FALSE(SkinArchive::OpenMemory(nullptr, 0, &error));
  EXPECT_FALSE(error.empty());
  error.clear();
  // The size is checked before a byte is read, so the claimed length is never touched.
  EXPECT_FALSE(SkinArchive::OpenMemory(junk.data(), kMaxSkinArchiveBytes + 1, &error));
  EXPECT_NE(error.find("16 MiB"), std::string::npos);
}

TEST(SkinArchiveOpen, ResourceMissingFromTheExecutableIsNamed) {
  std::string error;
  EXPECT_FALSE(SkinArchive::OpenResource("NOSUCHTYPE", 4321, &error));
  EXPECT_NE(error.find("4321"), std::string::npos);
}

}  // namespace
}  // namespace ui
