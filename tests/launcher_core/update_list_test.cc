// The update list: parsing, dropped entries, the package/single-file rules, stale external
// components, hot updates and the download list, on real files of a temp installation.
#include <gtest/gtest.h>

#include <filesystem>

#include "kd_common/md5.h"
#include "kd_common/profile.h"
#include "kd_common/text.h"
#include "support/engine_fixture.h"
#include "support/platform.h"

namespace vela_test {
namespace {

using Names = std::vector<std::string>;

// These tests stop at the parsed list, so the address has to be present but is not fetched.
constexpr const char* kBase = "http://127.0.0.1:9/r/";

// The "<missing>" default keeps a module key written as "0" apart from one that was not written.
std::string ProfileValue(const std::string& file, const wchar_t* section, const wchar_t* key) {
  return kd_common::wide_to_utf8(kd_common::profile_read_string(
      kd_common::ansi_to_wide(file), section, key, L"<missing>", 1024));
}

// A test lays out installed files, calls Init and parses a list; the result is 3 when something is
// left to fetch, 0 when nothing is and 8 when the text is no usable list. The engine keeps its
// list between parses, so tests that parse in a loop call Reset before each case.
class UpdateListTest : public ::testing::Test {
 protected:
  void Init(const std::string& start_document) {
    ASSERT_TRUE(engine_.Init(inst_, start_document));
  }
  void Init() { Init(inst_.StartDocument()); }
  // Both sections are written even when empty; tests that need a list without the packages section
  // call ListXml with nullptr themselves.
  int32_t Parse(const std::vector<ListEntry>& zip_files, const std::vector<ListEntry>& product) {
    return engine_.ParseUpdateList(ListXml(&zip_files, &product));
  }
  // Sizes are text in an entry and std::stoll throws on text that is no number, so pass entries
  // with a valid size.
  int64_t Sum(const std::vector<ListEntry>& entries) {
    int64_t sum = 0;
    for (const ListEntry& e : entries) sum += std::stoll(e.l);
    return sum;
  }

  Installation inst_;
  TestEngine engine_;
  // A release: two packages and single files of both kinds.
  const ListEntry product_zip_ = EntryFor("product.zip", "product package", kBase, "0");
  // The last argument is the entry's type: "0" for the product, "1" for external components. The
  // content is given because size and digest are taken from it, which lets a test install the same
  // text to make a file current.
  const ListEntry third_zip_ = EntryFor("third_party.zip", "third package", kBase, "1");
  const ListEntry a_ = EntryFor("a.txt", "new a", kBase);
  const ListEntry b_ = EntryFor("sub/b.txt", "new b", kBase, "0");
  const ListEntry c_ = EntryFor("cef/c.so", "new c", kBase, "1");
};

TEST_F(UpdateListTest, FirstInstallFetchesThePackagesOnly) {
  Init();
  // With neither product nor components installed, the packages stand for everything, and the
  // single files are dropped so that nothing is fetched twice.
  EXPECT_EQ(Parse({product_zip_, third_zip_}, {a_, b_, c_}), 3);
  EXPECT_EQ(engine_.Names(), (Names{"product.zip", "third_party.zip"}));
  EXPECT_EQ(engine_.total_bytes(), Sum({product_zip_, third_zip_}));
  // The key is "1" for a list with external components; a list of product files alone writes "0".
  EXPECT_EQ(ProfileValue(inst_.config_ini(), L"General", L"CustomModulePath"), "1");
  EXPECT_EQ(engine_.list_ready_calls, 1);
}

TEST_F(UpdateListTest, InstalledProductAndComponentsFetchSingleFiles) {
  // One listed file on disk is enough to count the product as installed, even an outdated one, so
  // product.zip is dropped. The file in the component folder does the same for third_party.zip.
  WriteFile(inst_.Path("a.txt"), "old a");
  WriteFile(inst_.third_party() + "/cef/c.so", "old c");
  Init();
  EXPECT_EQ(Parse({product_zip_, third_zip_}, {a_, b_, c_}), 3);
  // sub/b.txt is not on disk at all and is still fetched singly, because a.txt has already settled
  // that the product is installed.
  EXPECT_EQ(engine_.Names(), (Names{"a.txt", "sub/b.txt", "cef/c.so"}));
  EXPECT_EQ(engine_.total_bytes(), Sum({a_, b_, c_}));
  // External components go to their own folder once it holds files.
  EXPECT_EQ(kd_common::wide_to_utf8(engine_.LocalPathOf(engine_.update_items()[2])),
            inst_.third_party() + "/cef/c.so");
  EXPECT_EQ(kd_common::wide_to_utf8(engine_.LocalPathOf(engine_.update_items()[1])), inst_.Path("sub/b.txt"));
}

TEST_F(UpdateListTest, OldLayoutOfComponentsDropsTheirPackageAndAnEmptyFolderGoes) {
  // Components beside the launcher count as installed too, so their package is dropped and the new
  // file goes to the old place.
  WriteFile(inst_.Path("cef/c.so"), "old c, beside the launcher");
  WriteFile(inst_.Path("a.txt"), "old a");
  Init();
  ASSERT_TRUE(FileExists(inst_.third_party()));  // made by InitConfig, still empty
  EXPECT_EQ(Parse({product_zip_, third_zip_}, {a_, c_}), 3);
  EXPECT_FALSE(FileExists(inst_.third_party()));  // a folder without files is removed
  EXPECT_EQ(engine_.Names(), (Names{"a.txt", "cef/c.so"}));
  EXPECT_EQ(kd_common::wide_to_utf8(engine_.LocalPathOf(engine_.update_items()[1])), inst_.Path("cef/c.so"));
}

TEST_F(UpdateListTest, FilesThatAreNoSignOfAnInstallation) {
  for (const char* name : {"launcher.exe", "GetMacAddress.bat", "velalauncher.exe"})
    WriteFile(inst_.Path(name), "present");
  Init();
  // The list spells these names in another case than the files on disk, so they have to be
  // recognised without regard to case.
  const ListEntry launcher = EntryFor("launcher.exe", "x", kBase);
  const ListEntry mac = EntryFor("getmacaddress.bat", "x", kBase);
  const ListEntry self = EntryFor("VelaLauncher.exe", "x", kBase);
  // None of the three counts as a sign of the product, so this is still a first installation:
  // product.zip stays and all single files go, a.txt included.
  EXPECT_EQ(Parse({product_zip_}, {launcher, mac, self, a_}), 3);
  EXPECT_EQ(engine_.Names(), (Names{"product.zip"}));
}

TEST_F(UpdateListTest, WithoutComponentFolderTheListKeepsPackagesAndFiles) {
  WriteFile(inst_.Path("a.txt"), "old a");
  // An empty component folder in the start document switches off the choice between packages and
  // single files: both stay, even though a.txt shows the product to be installed.
  Init(inst_.StartDocument(1820, ""));
  EXPECT_EQ(Parse({product_zip_, third_zip_}, {a_, b_, c_}), 3);
  EXPECT_EQ(engine_.Names(), (Names{"product.zip", "third_party.zip", "a.txt", "sub/b.txt",
                                    "cef/c.so"}));
}

TEST_F(UpdateListTest, ListWithoutThePackageLosesItsSingleFilesOnAFirstInstall) {
  Init();
  // The product is not installed, so its single files give way to a package that this list does
  // not offer; nothing remains and the result is 0.
  EXPECT_EQ(Parse({}, {a_, b_}), 0);
  EXPECT_TRUE(engine_.update_items().empty());
  EXPECT_EQ(engine_.total_bytes(), 0);
  EXPECT_EQ(ProfileValue(inst_.config_ini(), L"General", L"CustomModulePath"), "0");
}

TEST_F(UpdateListTest, CurrentFilesAndHotUpdatesAreNotFetched) {
  WriteFile(inst_.Path("a.txt"), "new a");                 // current
  WriteFile(inst_.Path("sub/b.txt"), "patched b");         // replaced outside a release
  WriteFile(inst_.Path("d.txt"), "old d");                 // out of date
  // The digest recorded for sub/b.txt is that of the file on disk, so the file is left alone
  // although it differs from the list. The one for d.txt matches nothing on disk, so d.txt is
  // fetched.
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
  // Both packages are dropped because their parts are installed, and both files because they are
  // current. The module key is still written on this path.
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
  // Changes one field of an otherwise good entry through a pointer to member, so that field alone
  // can be the reason for the drop. kAbsent leaves the element out, while "" writes it empty.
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
  // Listed two times on purpose: repeated entries are kept, and both sizes count in the total.
  const ListEntry twice = EntryFor("twice.txt", "same", kBase);
  // Backslashes become "/" in the name kept and in the local path.
  const ListEntry backslashed = EntryFor("deep\\er\\file.txt", "x", kBase);
  product.insert(product.end(), {ok, twice, twice, backslashed});
  // Bad entries cost only themselves: the good ones after them are still read, and the list is not
  // refused with 8.
  EXPECT_EQ(Parse({product_zip_}, product), 3);
  EXPECT_EQ(engine_.Names(), (Names{"ok.txt", "twice.txt", "twice.txt", "deep/er/file.txt"}));
  EXPECT_EQ(engine_.total_bytes(), Sum({ok, twice, twice, backslashed}));
  EXPECT_EQ(kd_common::wide_to_utf8(engine_.LocalPathOf(engine_.update_items()[3])),
            inst_.Path("deep/er/file.txt"));
}

TEST_F(UpdateListTest, NamesLeavingTheInstallationAreDroppedWithALogLine) {
  WriteFile(inst_.Path("a.txt"), "old a");
  Init();
  const std::string absolute = inst_.root() + "/outside.txt";
  // The second name goes down one folder and up two, so it leaves the installation although it
  // does not begin with "..". Backslashes count as separators in this test as well.
  const std::vector<ListEntry> bad = {
      EntryFor("../outside.txt", "x", kBase), EntryFor("sub/../../outside.txt", "x", kBase),
      EntryFor("..\\outside.txt", "x", kBase), EntryFor(absolute, "x", kBase),
      EntryFor("..", "x", kBase)};
  const int before = CountLogLines("dropped a name outside the installation");
  std::vector<ListEntry> product = bad;
  product.push_back(a_);
  EXPECT_EQ(Parse({product_zip_}, product), 3);
  EXPECT_EQ(engine_.Names(), (Names{"a.txt"}));
  // One line for each of the five bad names; the difference leaves out lines logged before this
  // parse.
  EXPECT_EQ(CountLogLines("dropped a name outside the installation") - before, 5);
}

// With a drive root (the Windows form), an old layout's components are looked for only in the
// folder named like the external-component folder ("third") at that root.
TEST_F(UpdateListTest, StaleComponentsGoOnlyFromTheComponentFoldersNameAtTheRoot) {
  // Everything below this root is laid out so that the listing at the end shows exactly what was
  // removed.
  const std::string stale = inst_.stale_root();
  const std::string old = stale + "/third";
  WriteFile(old + "/cef/c.so", "stale");
  WriteFile(old + "/cef/other.so", "stale too");
  WriteFile(old + "/loose.dll", "stale loose");
  WriteFile(old + "/keep.dll", "not listed");
  WriteFile(old + "/dot/inner.txt", "a folder the name points at itself");
  WriteFile(stale + "/cef/c.so", "where the name alone points: not ours");
  WriteFile(stale + "/outside/secret.txt", "reached only through a link");
  WriteFile(stale + "/sub/b.txt", "a product file, not a component");
  // Removal must not follow this link: the file it leads to and the link itself are both expected
  // to remain.
  if (kCanMakeSymlinks) std::filesystem::create_directory_symlink(stale + "/outside", old + "/link");
  Init();
  // "dot\\." names the folder itself once resolved and must not take its content along. Both names
  // through the link have to be refused, whether the file behind them exists or not.
  const std::vector<ListEntry> components = {
      c_, EntryFor("loose.dll", "new", kBase, "1"), EntryFor("dot\\.", "new", kBase, "1"),
      EntryFor("link\\secret.txt", "new", kBase, "1"), EntryFor("link/x/y.txt", "new", kBase, "1")};
  std::vector<ListEntry> product = {b_};
  product.insert(product.end(), components.begin(), components.end());
  // The result does not matter here, only what the step leaves on disk.
  Parse({}, product);
  // All of third/cef is gone, with other.so that no entry names, because a listed component takes
  // its whole top folder with it. A loose file goes only when it is listed, so keep.dll stays.
  EXPECT_EQ(ListFilesBelow(stale), (Names{"cef/c.so", "outside/secret.txt", "sub/b.txt",
                                          "third/dot/inner.txt", "third/keep.dll"}));
  if (kCanMakeSymlinks) {
    EXPECT_TRUE(std::filesystem::is_symlink(old + "/link"));
  }
}

// Linux has no drive root: names that point at files anywhere on the machine remove nothing.
TEST_F(UpdateListTest, WithoutADriveRootTheStaleStepIsSkipped) {
  VELA_SKIP_ON_WINDOWS("paths without a drive root");
  const std::string victim = inst_.root() + "/victim";
  WriteFile(victim + "/notes.txt", "someone's notes");
  WriteFile(victim + "/deeper/more.txt", "more");
  // InitConfig is called directly instead of through the fixture's Init; the log line counted
  // below confirms that the engine has no drive root then.
  ASSERT_TRUE(engine_.InitConfig(inst_.StartDocument(), kd_common::ansi_to_wide(inst_.exe())));
  // The victim's path without its leading "/", spelt as a list spells names.
  std::string relative = victim.substr(1);
  for (char& c : relative)
    if (c == '/') c = '\\';
  const int skipped_before = CountLogLines("stale external components: skipped, no drive root");
  // The three forms are a file, a folder reached through a trailing dot and the folder itself.
  for (const std::string& name : {relative + "\\notes.txt", relative + "\\deeper\\.", relative}) {
    SCOPED_TRACE(name);
    engine_.Reset();
    Parse({}, {EntryFor(name, "new", kBase, "1")});
    EXPECT_EQ(ListFilesBelow(victim), (Names{"deeper/more.txt", "notes.txt"}));
  }
  // One line for each of the three parses, so the step was skipped and did not merely find
  // nothing.
  EXPECT_EQ(CountLogLines("stale external components: skipped, no drive root") - skipped_before,
            3);
}

TEST_F(UpdateListTest, StaleComponentsStayForTheSecondProductType) {
  WriteFile(inst_.stale_root() + "/third/cef/c.so", "stale");
  std::string doc = inst_.StartDocument();
  // Swaps the first quoted "0" of the start document, three characters with its quotes, so it
  // depends on the product type being the first such value. If there were none, replace would
  // throw std::out_of_range.
  doc.replace(doc.find("\"0\""), 3, "\"2\"");
  Init(doc);
  // For the other product type this same entry removes the stale cef folder, as the test of the
  // stale components shows.
  Parse({}, {c_});
  EXPECT_TRUE(FileExists(inst_.stale_root() + "/third/cef/c.so"));
}

// A component folder that cannot be listed may hold anything: it is never taken for empty.
TEST_F(UpdateListTest, ComponentFolderThatCannotBeListedIsKept) {
  const struct {
    const char* what;
    bool link_loop;  // else a plain file where the folder should be
  } kCases[] = {{"a file in its place", false}, {"a link to itself", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.link_loop && !kCanMakeSymlinks) continue;
    // Clears what the previous case left; remove_all deletes a link itself and does not follow it,
    // so the loop is no obstacle.
    std::filesystem::remove_all(inst_.third_party());
    if (c.link_loop)
      std::filesystem::create_symlink(inst_.third_party(), inst_.third_party());
    else
      WriteFile(inst_.third_party(), "a file, not a folder");
    // Counted before Init, so a line logged by either Init or the parse is included; together they
    // may log one.
    const int errors_before = CountLogLines("cannot list the external-component folder: ");
    Init();
    engine_.Reset();
    Parse({product_zip_, third_zip_}, {a_, c_});
    if (c.link_loop)
      EXPECT_TRUE(std::filesystem::is_symlink(inst_.third_party()));
    else
      EXPECT_EQ(ReadFile(inst_.third_party()), "a file, not a folder");
    EXPECT_EQ(CountLogLines("cannot list the external-component folder: ") - errors_before, 1);
  }
}

// The service keys [hot_update] by the name as the list spells it, backslashes and all.
TEST_F(UpdateListTest, HotUpdatesAreFoundUnderTheListsOwnSpelling) {
  WriteFile(inst_.Path("a.txt"), "old a");  // the product is installed
  // A name listed with backslashes is found under its own spelling and under the one with "/".
  const struct {
    const char* list_name;
    const char* key;
  } kCases[] = {
      {"sub\\deeper\\run.sh", "sub\\deeper\\run.sh"},
      {"sub\\deeper\\run.sh", "sub/deeper/run.sh"},
      {"sub/deeper/run.sh", "sub/deeper/run.sh"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.list_name) + " under " + c.key);
    WriteFile(inst_.Path("sub/deeper/run.sh"), "hot-fixed run.sh");
    WriteFile(inst_.config_ini(),
              std::string("[hot_update]\n") + c.key + "=" + Md5Hex("hot-fixed run.sh") + "\n");
    Init();
    engine_.Reset();
    // The released digest differs from the file on disk, so without the hot-update record run.sh
    // would be on the list beside a.txt.
    EXPECT_EQ(Parse({product_zip_}, {a_, EntryFor(c.list_name, "released run.sh", kBase)}), 3);
    EXPECT_EQ(engine_.Names(), (Names{"a.txt"}));
  }
}

// Sizes are added with a check: a sum past 64 bits would read as nothing to update.
TEST_F(UpdateListTest, SizesThatDoNotAddUpInSixtyFourBitsAreNoList) {
  WriteFile(inst_.Path("f0.bin"), "old");  // the product is installed
  Init();
  // Nine such sizes add up to 8999999999999999991, which is below the 64-bit limit of
  // 9223372036854775807. Ten give 9999999999999999990, which is above it, so 10 is the first count
  // to be refused.
  const struct {
    int entries;
    int32_t result;
  } kCases[] = {{12, 8}, {10, 8}, {9, 3}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.entries);
    std::vector<ListEntry> product;
    for (int i = 0; i < c.entries; ++i) {
      ListEntry e = EntryFor("f" + std::to_string(i) + ".bin", "x", kBase);
      e.l = "999999999999999999";  // the most digits a size may have
      product.push_back(e);
    }
    engine_.Reset();
    EXPECT_EQ(Parse({product_zip_}, product), c.result);
    if (c.result == 8) {
      // A refused list leaves no entries and no partial sum behind.
      EXPECT_TRUE(engine_.update_items().empty());
      EXPECT_EQ(engine_.total_bytes(), 0);
      // Refused before the filters: the empty component folder is still there.
      EXPECT_TRUE(FileExists(inst_.third_party()));
    } else {
      EXPECT_EQ(engine_.update_items().size(), static_cast<size_t>(c.entries));
      EXPECT_EQ(engine_.total_bytes(), c.entries * int64_t{999999999999999999});
    }
  }
}

// The parser recurses once per level: a document nested deeper than any list is turned away
// before it is parsed.
TEST_F(UpdateListTest, DeeplyNestedDocumentIsNoList) {
  // Without a component folder the single a.txt stays on the list, so 3 shows that the list was
  // really read.
  Init(inst_.StartDocument(1820, ""));
  // Builds levels opening tags, the inner text and as many closing tags, so the text is well
  // formed and its depth alone can be the reason for a refusal.
  auto nested = [](int levels, const std::string& inner) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "<a>";
    text += inner;
    for (int i = 0; i < levels; ++i) text += "</a>";
    return text;
  };
  const std::vector<ListEntry> product = {EntryFor("a.txt", "new a", kBase)};
  const std::string list = ListXml(nullptr, &product);
  // Runs from <Product> to the closing </update>, so each case below supplies its own opening
  // <update>.
  const std::string list_body = list.substr(list.find("<Product>"));
  // The limit is 64: that depth is parsed and gives 0 for want of entries, while 65 gives 8. Sixty
  // levels inside <update> make 61 and pass. The hundred tags in a comment, in CDATA or in an
  // attribute are text and must not be counted as levels.
  const struct {
    const char* what;
    std::string text;
    int32_t result;
  } kCases[] = {
      {"60,000 levels", nested(60000, ""), 8},
      {"65 levels", nested(65, ""), 8},
      {"64 levels", nested(64, ""), 0},
      {"a list beside 60 levels", "<update>" + nested(60, "") + list_body, 3},
      {"markup inside a comment", "<update><!--" + nested(100, "") + "-->" + list_body, 3},
      {"markup inside CDATA", "<update><x><![CDATA[" + nested(100, "") + "]]></x>" + list_body,
       3},
      {"markup inside an attribute", "<update a=\"" + nested(100, "") + "\">" + list_body, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    engine_.Reset();
    EXPECT_EQ(engine_.ParseUpdateList(c.text), c.result);
  }
  // FormatUpdateList is called on its own here, so it has to apply the limit itself.
  EXPECT_EQ(engine_.FormatUpdateList(nested(60000, ""), "Product"), 8);
}

TEST_F(UpdateListTest, DocumentsThatAreNoList) {
  Init(inst_.StartDocument(1820, ""));
  // Text without a root element or with an unclosed tag gives 8, while a well-formed document
  // without entries gives 0. The last case shows that the names of the root and of the entry
  // elements do not matter.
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
  // The same line is drawn in FormatUpdateList: a missing section is nothing to do, broken markup
  // is no list.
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
  // The whole name is compared, without regard to case, so the launcher's name inside a subfolder
  // does not ask for a relaunch.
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
    // Without it the entry of the case before would still be there and could ask for the relaunch.
    engine_.Reset();
    Parse({}, {c.entry});
    EXPECT_EQ(engine_.NeedsRelaunch(), c.relaunch) << c.entry.n;
  }
}

// The whole product's package has no installed file of its own name: once unpacked, only the
// record of its digest tells that it is installed, and only another package is work again.
TEST_F(UpdateListTest, AnUnpackedProductPackageIsNoWorkUntilAnotherIsOffered) {
  Init();
  const std::string config = inst_.config_ini();
  // The record is compared without regard to case. The fourth case keeps the old record and offers
  // a package with other content, so the digests differ and it is work again.
  const struct {
    std::string record;  // [Unpacked] product.zip, "" for none
    ListEntry package;
    int32_t result;
  } kCases[] = {
      {"", product_zip_, 3},
      {product_zip_.m, product_zip_, 0},
      {kd_common::to_upper(product_zip_.m), product_zip_, 0},
      {product_zip_.m, EntryFor("product.zip", "next package", kBase, "0"), 3},
      // Only the product's package: the components' package is decided by their folder.
      {third_zip_.m, third_zip_, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.package.n + " recorded " + c.record);
    // Written under the package's own name, so the components' package gets a matching record too
    // and still has to be fetched.
    WriteFile(config, "[Unpacked]\n" + c.package.n + "=" + c.record + "\n");
    engine_.Reset();
    EXPECT_EQ(Parse({c.package}, {}), c.result);
  }
}

// A list that still names the launcher after the update that installed it (here: two entries of
// that name) must not start a second hand-over for the same list, only for another one.
TEST_F(UpdateListTest, TheListOfTheLastCompletedUpdateIsNotHandedOverAgain) {
  WriteFile(inst_.Path("a.txt"), "old a");
  Init(inst_.StartDocument(1820, ""));
  // The contents differ, so one file on disk can match at most one of the two entries and the list
  // always has work left.
  const std::vector<ListEntry> installed = {EntryFor("velalauncher.exe", "one", kBase),
                                            EntryFor("velalauncher.exe", "two", kBase)};
  const std::string list = ListXml(nullptr, &installed);
  const std::vector<ListEntry> next = {EntryFor("velalauncher.exe", "three", kBase)};
  // The record is the MD5 of the list's text as received, so any change in the text makes it
  // another list. The last case keeps the record of the first list and parses the next one.
  const struct {
    std::string text;
    std::string record;  // [Install] list
    bool again;
  } kCases[] = {
      {list, "", false},
      {list, "00000000000000000000000000000000", false},
      {list, kd_common::md5_text_hex(list.c_str()), true},
      {ListXml(nullptr, &next), kd_common::md5_text_hex(list.c_str()), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.record);
    WriteFile(inst_.config_ini(), "[Install]\nflag=1\nlist=" + c.record + "\n");
    engine_.Reset();
    // These two must hold in all the cases, so that the record alone decides the answer below.
    ASSERT_EQ(engine_.ParseUpdateList(c.text), 3);
    ASSERT_TRUE(engine_.NeedsRelaunch());
    EXPECT_EQ(engine_.OfferedAgainAfterItsInstall(), c.again);
  }
}

}  // namespace
}  // namespace vela_test
