// The digest cache of installed files: which changes make a file be read again, the racy rule,
// caches that are ignored whole, and a check through the engine after a write put back by hand.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <map>

#include "kd_common/os/file_mode.h"
#include "kd_common/text.h"
#include "launcher_core/digest_cache.h"
#include "launcher_core/installed_digests.h"
#include "support/engine_fixture.h"
#include "support/temp_dir.h"

namespace vela_test {
namespace {

using kd_common::os::FileIdentity;
using launcher_core::DigestCacheContent;
using launcher_core::DigestCacheSetup;
using launcher_core::DigestCounts;
using launcher_core::InstalledDigest;

constexpr int64_t kSecond = 1000000000;
// Far from any real file time: only the fake identities below are compared with it.
constexpr int64_t kNow = 1700000000 * kSecond;

std::string Hex(const InstalledDigest& digest) { return kd_common::wide_to_ansi(digest.Hex()); }

// Files in a temp folder and checks of them, with identities and a clock the test sets.
class DigestCacheTest : public ::testing::Test {
 protected:
  DigestCacheTest() {
    setup_.file = dir_.Join("digests.cache");
    setup_.folder = dir_.path();
    setup_.identity_of = [this](const std::string& path, FileIdentity* out) {
      const auto found = identities_.find(path);
      if (found == identities_.end()) return false;
      *out = found->second;
      return true;
    };
    setup_.now = [this] { return now_; };
  }

  // A file with content and an identity whose times are well before now_.
  std::string Add(const std::string& name, const std::string& content) {
    const std::string path = dir_.Join(name);
    WriteFile(path, content);
    FileIdentity identity;
    identity.size = content.size();
    identity.modified_ns = now_ - 100 * kSecond;
    identity.changed_ns = now_ - 90 * kSecond;
    identity.file_id = 1000 + identities_.size();
    identity.device = 7;
    identities_[path] = identity;
    paths_.push_back(path);
    items_.emplace_back();
    return path;
  }

  std::vector<InstalledDigest> Check(const DigestCacheSetup& setup) {
    return launcher_core::DigestInstalledFiles(
        items_, [this](const UpdateItem& item) { return Wide(&item - items_.data()); }, setup,
        &counts_);
  }
  std::vector<InstalledDigest> Check() { return Check(setup_); }
  std::wstring Wide(ptrdiff_t i) const { return kd_common::ansi_to_wide(paths_[i]); }

  DigestCacheContent CacheOnDisk() const {
    DigestCacheContent content;
    EXPECT_TRUE(launcher_core::ReadDigestCache(setup_.file, setup_.folder, &content));
    return content;
  }

  TempDir dir_;
  int64_t now_ = kNow;
  std::map<std::string, FileIdentity> identities_;
  std::vector<std::string> paths_;
  std::vector<UpdateItem> items_;
  DigestCacheSetup setup_;
  DigestCounts counts_;
};

TEST_F(DigestCacheTest, AnUnchangedFileIsTakenFromTheCacheAndTheCacheKeepsOnlyThisCheck) {
  Add("a", "content a");
  Add("b", "content b");
  Check();
  EXPECT_EQ(counts_.digested, 2u);
  now_ += 60 * kSecond;
  const std::vector<InstalledDigest> digests = Check();
  EXPECT_EQ(counts_.digested, 0u);
  EXPECT_EQ(counts_.from_cache, 2u);
  EXPECT_EQ(Hex(digests[1]), Md5Hex("content b"));
  // A later list without "a": its entry leaves the cache.
  items_.pop_back();
  paths_.erase(paths_.begin());
  Check();
  EXPECT_EQ(counts_.from_cache, 1u);
  ASSERT_EQ(CacheOnDisk().entries.size(), 1u);
  EXPECT_EQ(CacheOnDisk().entries[0].path, dir_.Join("b"));
}

TEST_F(DigestCacheTest, TwoEntriesOfOneFileMakeOneCacheEntry) {
  Add("a", "content a");
  Add("b", "content b");
  paths_.push_back(paths_[0]);
  items_.emplace_back();
  Check();
  ASSERT_EQ(CacheOnDisk().entries.size(), 2u);
  EXPECT_EQ(CacheOnDisk().entries[0].path, dir_.Join("a"));
  EXPECT_EQ(CacheOnDisk().entries[1].path, dir_.Join("b"));
  now_ += 60 * kSecond;
  const std::vector<InstalledDigest> digests = Check();
  EXPECT_EQ(counts_.from_cache, 3u);
  EXPECT_EQ(Hex(digests[2]), Md5Hex("content a"));
}

// One field of the identity changes while the others stay; the file's content changed too, so
// a digest taken from the cache would be the old one.
struct FieldCase {
  const char* field;
  void (*change)(FileIdentity*);
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.field; }

class IdentityFieldTest : public DigestCacheTest,
                          public ::testing::WithParamInterface<FieldCase> {};

TEST_P(IdentityFieldTest, AChangeOfTheFieldAloneMakesTheFileBeRead) {
  const std::string path = Add("file", "old content");
  Check();
  now_ += 60 * kSecond;
  WriteFile(path, "new content");
  GetParam().change(&identities_[path]);
  const std::vector<InstalledDigest> digests = Check();
  EXPECT_EQ(counts_.digested, 1u);
  EXPECT_EQ(Hex(digests[0]), Md5Hex("new content"));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, IdentityFieldTest,
    ::testing::Values(FieldCase{"size", [](FileIdentity* id) { id->size += 1; }},
                      FieldCase{"mtime", [](FileIdentity* id) { id->modified_ns += 1; }},
                      FieldCase{"ctime", [](FileIdentity* id) { id->changed_ns += 1; }},
                      FieldCase{"inode", [](FileIdentity* id) { id->file_id += 1; }},
                      FieldCase{"device", [](FileIdentity* id) { id->device += 1; }}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.field); });

// A file time near the stamp of the check that cached it: the entry is not trusted.
struct RacyCase {
  const char* name;
  int64_t modified_before_stamp;  // how long before the stamp, negative after it
  int64_t changed_before_stamp;
  bool read_again;
};

void PrintTo(const RacyCase& c, std::ostream* os) { *os << c.name; }

class RacyEntryTest : public DigestCacheTest, public ::testing::WithParamInterface<RacyCase> {};

TEST_P(RacyEntryTest, IsReadAgainOnlyWithinTheWindow) {
  const std::string path = Add("file", "old content");
  FileIdentity& identity = identities_[path];
  identity.modified_ns = now_ - GetParam().modified_before_stamp;
  identity.changed_ns = now_ - GetParam().changed_before_stamp;
  Check();
  now_ += 600 * kSecond;
  // Changed within the same tick of a coarse clock: the identity cannot tell.
  WriteFile(path, "new content");
  const std::vector<InstalledDigest> digests = Check();
  EXPECT_EQ(counts_.digested, GetParam().read_again ? 1u : 0u);
  EXPECT_EQ(Hex(digests[0]), Md5Hex(GetParam().read_again ? "new content" : "old content"));
}

INSTANTIATE_TEST_SUITE_P(
    Times, RacyEntryTest,
    ::testing::Values(RacyCase{"BothOld", 3 * kSecond, 3 * kSecond, false},
                      RacyCase{"ModifiedTwoSecondsBefore", 2 * kSecond, 3 * kSecond, true},
                      RacyCase{"ChangedOneSecondBefore", 3 * kSecond, kSecond, true},
                      RacyCase{"ChangedAtTheStamp", 3 * kSecond, 0, true},
                      RacyCase{"ModifiedAfterTheStamp", -kSecond, 3 * kSecond, true}),
    [](const ::testing::TestParamInfo<RacyCase>& info) { return std::string(info.param.name); });

// A cache on disk that must not be believed; its entry claims the file's old digest.
struct BadCacheCase {
  const char* name;
  std::string (*spoil)(const std::string& good, DigestCacheContent content);
};

void PrintTo(const BadCacheCase& c, std::ostream* os) { *os << c.name; }

class BadCacheTest : public DigestCacheTest, public ::testing::WithParamInterface<BadCacheCase> {
};

TEST_P(BadCacheTest, IsIgnoredWholeAndRewritten) {
  const std::string a = Add("a", "old a");
  const std::string b = Add("b", "old b");
  Check();
  DigestCacheContent content = CacheOnDisk();
  const std::string good = ReadFile(setup_.file);
  WriteFile(a, "new a");
  WriteFile(b, "new b");
  WriteFile(setup_.file, GetParam().spoil(good, content));
  now_ += 60 * kSecond;
  const std::vector<InstalledDigest> digests = Check();
  EXPECT_EQ(counts_.digested, 2u);
  EXPECT_EQ(Hex(digests[0]), Md5Hex("new a"));
  EXPECT_EQ(Hex(digests[1]), Md5Hex("new b"));
  const DigestCacheContent rewritten = CacheOnDisk();
  EXPECT_EQ(rewritten.stamp_ns, now_);
  EXPECT_EQ(rewritten.entries.size(), 2u);
}

std::string FlipAByte(const std::string& good, DigestCacheContent) {
  std::string bad = good;
  bad[bad.size() / 2] ^= 0x01;
  return bad;
}
std::string CutShort(const std::string& good, DigestCacheContent) {
  return good.substr(0, good.size() - 20);
}
std::string OtherVersion(const std::string&, DigestCacheContent content) {
  return launcher_core::EncodeDigestCache(content, launcher_core::kDigestCacheVersion + 1);
}
std::string OtherFolder(const std::string&, DigestCacheContent content) {
  content.folder += "-moved";
  return launcher_core::EncodeDigestCache(content);
}
std::string NoBytes(const std::string&, DigestCacheContent) { return std::string(); }
// A count the bytes cannot hold, behind a valid checksum.
std::string HugeCount(const std::string&, DigestCacheContent content) {
  std::string bytes = launcher_core::EncodeDigestCache(content);
  const size_t count_at = 8 + 4 + 8 + 4 + content.folder.size();
  bytes[count_at + 7] = 0x7f;
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                          static_cast<uInt>(bytes.size() - 4));
  for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<char>(crc >> (8 * i));
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(Spoilt, BadCacheTest,
                         ::testing::Values(BadCacheCase{"Corrupt", FlipAByte},
                                           BadCacheCase{"Truncated", CutShort},
                                           BadCacheCase{"OtherVersion", OtherVersion},
                                           BadCacheCase{"OtherFolder", OtherFolder},
                                           BadCacheCase{"Empty", NoBytes},
                                           BadCacheCase{"HugeCount", HugeCount}),
                         [](const ::testing::TestParamInfo<BadCacheCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(DigestCacheFile, ALargerFileThanTheBoundIsNotRead) {
  TempDir dir;
  DigestCacheContent content;
  content.folder = dir.path();
  content.entries.resize(3);
  const std::string bytes = launcher_core::EncodeDigestCache(content);
  ASSERT_TRUE(WriteFile(dir.Join("cache"), bytes));
  DigestCacheContent read;
  EXPECT_TRUE(launcher_core::ReadDigestCache(dir.Join("cache"), dir.path(), &read, bytes.size()));
  EXPECT_FALSE(
      launcher_core::ReadDigestCache(dir.Join("cache"), dir.path(), &read, bytes.size() - 1));
}

// Real identities: the ones a write gives a file, even one whose size and modification time
// are put back afterwards, and the one an installation's link or copy gives.
TEST(FileIdentity, ChangesWithEveryWriteOfTheFile) {
  TempDir dir;
  const std::string path = dir.Join("file");
  ASSERT_TRUE(WriteFile(path, "content one"));
  const auto old_time = std::filesystem::last_write_time(path) - std::chrono::hours(1);
  std::filesystem::last_write_time(path, old_time);
  FileIdentity before;
  ASSERT_TRUE(kd_common::os::file_identity(path, &before));
  EXPECT_EQ(before.size, 11u);

  ASSERT_TRUE(WriteFile(path, "content two"));
  std::filesystem::last_write_time(path, old_time);
  FileIdentity rewritten;
  ASSERT_TRUE(kd_common::os::file_identity(path, &rewritten));
  EXPECT_EQ(rewritten.size, before.size);
  EXPECT_EQ(rewritten.modified_ns, before.modified_ns);
  EXPECT_NE(rewritten.changed_ns, before.changed_ns);

  ASSERT_TRUE(WriteFile(dir.Join("update"), "content one"));
  ASSERT_TRUE(kd_common::os::install_file_link(dir.Join("update"), path, nullptr));
  std::filesystem::last_write_time(path, old_time);
  FileIdentity installed;
  ASSERT_TRUE(kd_common::os::file_identity(path, &installed));
  EXPECT_NE(installed.file_id, rewritten.file_id);

  EXPECT_FALSE(kd_common::os::file_identity(dir.Join("missing"), &installed));
  EXPECT_FALSE(kd_common::os::file_identity(dir.path(), &installed));
}

struct ClockAnHourOn {
  ClockAnHourOn() {
    launcher_core::SetDigestCacheClock(
        [] { return kd_common::os::file_clock_now_ns() + 3600 * kSecond; });
  }
  ~ClockAnHourOn() { launcher_core::SetDigestCacheClock(nullptr); }
};

// Checks through the engine: a file written between two checks with its size and modification
// time put back by hand is still fetched, and the rest is taken from the cache.
TEST(DigestCacheEngine, AFileWrittenAndPutBackByHandIsStillFound) {
  EnableTestLog();
  Installation inst;
  constexpr const char* kBase = "http://127.0.0.1:9/r/";
  const std::vector<ListEntry> files = {EntryFor("a.txt", "new a", kBase),
                                        EntryFor("sub/b.txt", "new b", kBase),
                                        EntryFor("c.txt", "new c", kBase)};
  WriteFile(inst.Path("a.txt"), "new a");
  WriteFile(inst.Path("sub/b.txt"), "new b");
  WriteFile(inst.Path("c.txt"), "new c");
  // Files written a moment ago are racy for a clock that reads now; this one reads an hour on.
  const ClockAnHourOn clock;
  TestEngine engine;
  ASSERT_TRUE(engine.Init(inst, inst.StartDocument(1820, "")));
  auto check = [&](const char* counter) {
    const int before = CountLogLines(counter);
    engine.Reset();
    const int32_t result = engine.ParseUpdateList(ListXml(nullptr, &files));
    EXPECT_EQ(CountLogLines(counter) - before, 1) << counter;
    return result;
  };
  EXPECT_EQ(check("installed files: 3 digested, 0 from the digest cache"), 0);
  EXPECT_EQ(check("installed files: 0 digested, 3 from the digest cache"), 0);

  const std::string b = inst.Path("sub/b.txt");
  const auto time = std::filesystem::last_write_time(b);
  WriteFile(b, "old b");
  std::filesystem::last_write_time(b, time);
  EXPECT_EQ(check("installed files: 1 digested, 2 from the digest cache"), 3);
  EXPECT_EQ(engine.Names(), (std::vector<std::string>{"sub/b.txt"}));
}

}  // namespace
}  // namespace vela_test
