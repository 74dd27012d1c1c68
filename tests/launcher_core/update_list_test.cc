// The update list: parsing, dropped entries, the package/single-file rules, stale external
// components, hot updates and the download list, on real files of a temp installation.
#include <gtest/gtest.h>

#include "kd_common/profile.h"
#include "kd_common/text.h"
#include "support/engine_fixture.h"

namespace vela_test {
namespace {

using Names = std::vector<std::string>;

constexpr const char* kBase = "http://127.0.0.1:9/r/";

std::string ProfileValue(const std::string& file, const wchar_t* section, const wchar_t* key) {
  return kd_common::wide_to_utf8(kd_common::profile_read_string(
      kd_common::ansi_to_wide(file), section, key, L"<missing>", 1024));
}

class UpdateListTest : public ::testing::Test {
 protected:
  void Init(const std::string& start_document) {
    ASSERT_TRUE(engine_.Init(inst_, start_document));
  }
  void Init() { Init(inst_.StartDocument()); }
  int32_t Parse(const std::vector<ListEntry>& zip_files, const std::vector<ListEntry>& product) {
    return engine_.ParseUpdateList(ListXml(&zip_files, &product));
  }
  int64_t Sum(const std::vector<ListEntry>& entries) {
    int64_t sum = 0;
    for (const ListEntry& e : entries) sum += std::stoll(e.l);
    return sum;
  }

  Installation inst_;
  TestEngine engine_;
  // A release: two packages and single files of both kinds.
  const ListEntry product_zip_ = EntryFor("product.zip", "product package", kBase, "0");
  const ListEntry third_zip_ = EntryFor("third_party.zip", "third package", kBase, "1");
  const ListEntry a_ = EntryFor("a.txt", "new a", kBase);
  const ListEntry b_ = EntryFor("sub/b.txt", "new b", kBase, "0");
  const ListEntry c_ = EntryFor("cef/c.so", "new c", kBase, "1");
};

TEST_F(UpdateListTest, FirstInstallFetchesThePackagesOnly) {
  Init();
  EXPECT_EQ(Parse({product_zip_, third_zip_}, {a_, b_, c_}), 3);
  EXPECT_EQ(engine_.Names(), (Names{"product.zip", "third_party.zip"}));
  EXPECT_EQ(engine_.total_bytes(), Sum({product_zip_, third_zip_}));
  EXPECT_EQ(ProfileValue(inst_.config_ini(), L"General", L"CustomModulePath"), "1");
  EXPECT_EQ(engine_.list_ready_calls, 1);
}

TEST_F(UpdateListTest, InstalledProductAndComponentsFetchSingleFiles) {
  WriteFile(inst_.Path("a.txt"), "old a");
  WriteFile(inst_.third_party() + "/cef/c.so", "old c");
  Init();
  EXPECT_EQ(Parse({product_zip_, third_zip_}, {a_, b_, c_}), 3);
  EXPECT_EQ(engine_.Names(), (Names{"a.txt", "sub/b.txt", "cef/c.so"}));
  EXPECT_EQ(engine_.total_bytes(), Sum({a_, b_, c_}));
  // External components go to their own folder once it holds files.
  EXPECT_EQ(kd_common::wide_to_utf8(engine_.update_items()[2].local_path),
            inst_.third_party() + "/cef/c.so");
  EXPECT_EQ(kd_common::wide_to_utf8(engine_.update_items()[1].local_path), inst_.Path("sub/b.txt"));
}

TEST_F(UpdateListTest, OldLayoutOfComponentsDropsTheirPackageAndAnEmptyFolderGoes) {
  WriteFile(inst_.Path("cef/c.so"), "old c, beside the launcher");
  WriteFile(inst_.Path("a.txt"), "old a");
  Init();
  ASSERT_TRUE(FileExists(inst_.third_party()));  // made by InitConfig, still empty
  EXPECT_EQ(Parse({product_zip_, third_zip_}, {a_, c_}), 3);
  EXPECT_FALSE(FileExists(inst_.third_party()));  // a folder without files is removed
  EXPECT_EQ(engine_.Names(), (Names{"a.txt", "cef/c.so"}));
  EXPECT_EQ(kd_common::wide_to_utf8(engine_.update_items()[1].local_path), inst_.Path("cef/c.so"));
}

TEST_F(UpdateListTest, FilesThatAreNoSignOfAnInstallation) {
  for (const char* name : {"launcher.exe", "GetMacAddress.bat", "velalauncher.exe"})
    WriteFile(inst_.Path(name), "present");
  Init();
  const ListEntry launcher = EntryFor("launcher.exe", "x", kBase);
  const ListEntry mac = EntryFor("getmacaddress.bat", "x", kBase);
  const ListEntry self = EntryFor("VelaLauncher.exe", "x", kBase);
  EXPECT_EQ(Parse({product_zip_}, {launcher, mac, self, a_}), 3);
  EXPECT_EQ(engine_.Names(), (Names{"product.zip"}));
}

TEST_F(UpdateListTest, WithoutComponentFolderTheListKeepsPackagesAndFiles) {
  WriteFile(inst_.Path("a.txt"), "old a");
  Init(inst_.StartDocument(1820, ""));
  EXPECT_EQ(Parse({product_zip_, third_zip_}, {a_, b_, c_}), 3);
  EXPECT_EQ(engine_.Names(), (Names{"product.zip", "third_party.zip", "a.txt", "sub/b.txt",
                                    "cef/c.so"}));
}

TEST_F(UpdateListTest, ListWithoutThePackageLosesItsSingleFilesOnAFirstInstall) {
  Init();
  EXPECT_EQ(Parse({}, {a_, b_}), 0);
  EXPECT_TRUE(engine_.update_items().empty());
  EXPECT_EQ(engine_.total_bytes(), 0);
  EXPECT_EQ(ProfileValue(inst_.config_ini(), L"General", L"CustomModulePath"), "0");
}

TEST_F(UpdateListTest, CurrentFilesAndHotUpdatesAreNotFetched) {
  WriteFile(inst_.Path("a.txt"), "new a");                 // current
  WriteFile(inst_.Path("sub/b.txt"), "patched b");         // replaced outside a release
  WriteFile(inst_.Path("d.txt"), "old d");                 // out of date
  WriteFile(inst_.config_ini(), "[hot_update]\nsub/b.txt=" +
                                    kd_common::to_lower(Md5Hex("patched b")) + "\nd.txt=" +
                                    Md5Hex("something else") + "\n");
  Init();
  ListEntry a = a_;
  a.m = kd_common::to_lower(a.m);  // digests compare without regard to case
  const ListEntry d = EntryFor("d.txt", "new d", kBase);
  EXPECT_EQ(Parse({product_zip_}, {a, b_, d}), 3);
  EXPECT_EQ(engine_.Names(), (Names{"d.txt"}));
  EXPECT_EQ(engine_.total_bytes(), Sum({d}));
}

TEST_F(UpdateListTest, EveryFileCurrentGivesNothingToDoButWritesTheModuleKey) {
  WriteFile(inst_.Path("a.txt"), "new a");
  WriteFile(inst_.third_party() + "/cef/c.so", "new c");
  Init();
  EXPECT_EQ(Parse({product_zip_, third_zip_}, {a_, c_}), 0);
  EXPECT_EQ(engine_.total_bytes(), 0);
  EXPECT_EQ(ProfileValue(inst_.config_ini(), L"General", L"CustomModulePath"), "1");
}

TEST_F(UpdateListTest, EntriesDroppedForMissingOrBadValues) {
  WriteFile(inst_.Path("ok.txt"), "old ok");  // the product is installed
  Init();
  struct Case {
    const char* why;
    ListEntry entry;
  };
  const ListEntry ok = EntryFor("ok.txt", "content", kBase);
  auto with = [&](std::string ListEntry::*field, const std::string& value) {
    ListEntry e = ok;
    e.*field = value;
    return e;
  };
  const Case kDropped[] = {
      {"no N", with(&ListEntry::n, kAbsent)},     {"empty N", with(&ListEntry::n, "")},
      {"no M", with(&ListEntry::m, kAbsent)},     {"no URL", with(&ListEntry::url, kAbsent)},
      {"empty URL", with(&ListEntry::url, "")},   {"no L", with(&ListEntry::l, kAbsent)},
      {"L is 0", with(&ListEntry::l, "0")},       {"L is text", with(&ListEntry::l, "12kb")},
      {"L negative", with(&ListEntry::l, "-5")},  {"TP is text", with(&ListEntry::tp, "one")},
  };
  std::vector<ListEntry> product;
  for (const Case& c : kDropped) product.push_back(c.entry);
  const ListEntry twice = EntryFor("twice.txt", "same", kBase);
  const ListEntry backslashed = EntryFor("deep\\er\\file.txt", "x", kBase);
  product.insert(product.end(), {ok, twice, twice, backslashed});
  EXPECT_EQ(Parse({product_zip_}, product), 3);
  EXPECT_EQ(engine_.Names(), (Names{"ok.txt", "twice.txt", "twice.txt", "deep/er/file.txt"}));
  EXPECT_EQ(engine_.total_bytes(), Sum({ok, twice, twice, backslashed}));
  EXPECT_EQ(kd_common::wide_to_utf8(engine_.update_items()[3].local_path),
            inst_.Path("deep/er/file.txt"));
}

TEST_F(UpdateListTest, NamesLeavingTheInstallationAreDroppedWithALogLine) {
  WriteFile(inst_.Path("a.txt"), "old a");
  Init();
  const std::string absolute = inst_.root() + "/outside.txt";
  const std::vector<ListEntry> bad = {
      EntryFor("../outside.txt", "x", kBase), EntryFor("sub/../../outside.txt", "x", kBase),
      EntryFor("..\\outside.txt", "x", kBase), EntryFor(absolute, "x", kBase),
      EntryFor("..", "x", kBase)};
  const int before = CountLogLines("dropped a name outside the installation");
  std::vector<ListEntry> product = bad;
  product.push_back(a_);
  EXPECT_EQ(Parse({product_zip_}, product), 3);
  EXPECT_EQ(engine_.Names(), (Names{"a.txt"}));
  EXPECT_EQ(CountLogLines("dropped a name outside the installation") - before, 5);
}

TEST_F(UpdateListTest, StaleExternalComponentsAtTheRootAreRemoved) {
  const std::string stale = inst_.stale_root();
  WriteFile(stale + "/cef/c.so", "stale");
  WriteFile(stale + "/cef/other.so", "stale too");
  WriteFile(stale + "/loose.dll", "stale loose");
  WriteFile(stale + "/keep.dll", "not listed");
  WriteFile(stale + "/sub/b.txt", "a product file, not a component");
  Init();
  const ListEntry loose = EntryFor("loose.dll", "new", kBase, "1");
  Parse({}, {b_, c_, loose});
  EXPECT_EQ(ListFilesBelow(stale), (Names{"keep.dll", "sub/b.txt"}));
}

TEST_F(UpdateListTest, StaleComponentsStayForTheSecondProductType) {
  WriteFile(inst_.stale_root() + "/cef/c.so", "stale");
  std::string doc = inst_.StartDocument();
  doc.replace(doc.find("\"0\""), 3, "\"2\"");
  Init(doc);
  Parse({}, {c_});
  EXPECT_TRUE(FileExists(inst_.stale_root() + "/cef/c.so"));
}

TEST_F(UpdateListTest, DocumentsThatAreNoList) {
  Init(inst_.StartDocument(1820, ""));
  const struct {
    const char* text;
    int32_t result;
  } kCases[] = {
      {"", 8},
      {"this is not xml", 8},
      {"<?xml version=\"1.0\"?>", 8},
      {"<update><Product><File><N>a</N></File></update>", 8},
      {"<update/>", 0},
      {"<other><Product><x><N>a.txt</N><M>00</M><URL>u</URL><L>1</L></x></Product></other>", 3},
  };
  for (const auto& c : kCases) {
    engine_.Reset();
    EXPECT_EQ(engine_.ParseUpdateList(c.text), c.result) << c.text;
  }
  EXPECT_EQ(engine_.FormatUpdateList("<a/>", "Product"), 0);
  EXPECT_EQ(engine_.FormatUpdateList("<a", "Product"), 8);
}

TEST_F(UpdateListTest, ListWithoutPackagesSectionIsReadNormally) {
  WriteFile(inst_.Path("a.txt"), "old a");
  Init(inst_.StartDocument(1820, ""));
  const std::vector<ListEntry> product = {a_};
  EXPECT_EQ(engine_.ParseUpdateList(ListXml(nullptr, &product)), 3);
  EXPECT_EQ(engine_.Names(), (Names{"a.txt"}));
}

TEST_F(UpdateListTest, RelaunchWhenTheListNamesTheLauncherOrTheProductPackage) {
  WriteFile(inst_.Path("a.txt"), "old a");
  Init(inst_.StartDocument(1820, ""));
  const struct {
    ListEntry entry;
    bool relaunch;
  } kCases[] = {
      {EntryFor("VelaLauncher.EXE", "x", kBase), true},
      {EntryFor("Product.Zip", "x", kBase), true},
      {EntryFor("bin/velalauncher.exe", "x", kBase), false},
      {EntryFor("velagc.exe", "x", kBase), false},
  };
  for (const auto& c : kCases) {
    engine_.Reset();
    Parse({}, {c.entry});
    EXPECT_EQ(engine_.NeedsRelaunch(), c.relaunch) << c.entry.n;
  }
}

}  // namespace
}  // namespace vela_test
