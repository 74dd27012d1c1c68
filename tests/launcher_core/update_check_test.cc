// The update check against the service stand-in: every result code, the first-install rule,
// silent updates and their marker, the local test update, the request headers.
#include <algorithm>
#include <chrono>
#include <sstream>

#include <gtest/gtest.h>

#include "kd_common/md5.h"
#include "kd_common/profile.h"
#include "kd_common/text.h"
#include "support/engine_fixture.h"

namespace vela_test {
namespace {

using kd_common::ansi_to_wide;

// Releases are published below, at or above this number. The tests also spell it out as 1820, in
// the marker text, in one Publish call and in the header check, so those literals have to change
// with it.
constexpr int kLauncherVersion = 1820;
constexpr const char* kVersionPath = "qx-version/version/upgrade";

// An absent key comes back as "<missing>", which lets a test tell a key that was removed or never
// written from one that holds a value.
std::string ProfileValue(const std::string& file, const wchar_t* section, const wchar_t* key) {
  return kd_common::wide_to_utf8(kd_common::profile_read_string(ansi_to_wide(file), section, key,
                                                                L"<missing>", 1024));
}

// Counts lines, not occurrences: a line that holds the part twice adds one, and a last line
// without a line break is counted too.
int CountLines(const std::string& text, const std::string& part) {
  std::istringstream lines(text);
  int count = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.find(part) != std::string::npos) ++count;
  return count;
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  // The contents count, not just the names: the test of the wholly installed release repeats both
  // texts so that the digests match.
  void SetUp() override {
    WriteFile(product_dir() + "/a.txt", "release a");
    WriteFile(product_dir() + "/bin/tool.sh", "#!/bin/sh\nexit 0\n");
  }

  std::string product_dir() const { return inst_.root() + "/product"; }
  std::string request_log() const { return inst_.root() + "/requests.log"; }
  int VersionRequests() const { return CountLines(ReadFile(request_log()), kVersionPath); }

  // Publishes the product as release `version` and starts the stand-in on it.
  void StartRelease(int version, std::vector<std::string> extra = {},
                    std::vector<std::string> service_args = {}) {
    std::vector<std::string> args = {"--product", product_dir(), "--release-version",
                                     std::to_string(version)};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(Publish(inst_.release(), args));
    StartService(service_args);
  }
  // Mode 0 is what the production marker test runs with; 1 is passed by the test for a test
  // environment.
  void StartService(std::vector<std::string> args = {}, int launch_mode = 0) {
    // Added on each start, because VersionRequests counts in this log.
    args.insert(args.end(), {"--request-log", request_log()});
    ASSERT_TRUE(service_.Start(inst_.release(), args));
    inst_.UseService(service_.http_base(), launch_mode);
    ASSERT_TRUE(engine_.Init(inst_));
  }
  // Replaces the whole file, so keys from an earlier Configure are gone afterwards.
  void SetInstalled() { WriteFile(inst_.config_ini(), "[Install]\nflag=1\n"); }
  void Configure(const std::string& ini) { WriteFile(inst_.config_ini(), ini); }

  Installation inst_;
  ServiceProcess service_;
  TestEngine engine_;
};

TEST_F(UpdateCheckTest, OlderOrMissingServiceVersionMeansNothingToDo) {
  StartRelease(kLauncherVersion - 1);
  EXPECT_EQ(engine_.CheckUpdate(), 0);
  EXPECT_EQ(VersionRequests(), 1);
  // All three are valid JSON, so none is a parse failure (7): the first has no version, the second
  // no retData, and the third has text where an object belongs.
  const char* kAnswers[] = {
      R"({"code":200,"retData":{"metaXml":"@SERVICE@/update.xml","isUpdate":1}})",
      R"({"code":200,"success":true})",
      R"({"code":200,"retData":"no object"})",
  };
  for (const char* answer : kAnswers) {
    WriteFile(inst_.release() + "/version.json", answer);
    EXPECT_EQ(engine_.CheckUpdate(), 0) << answer;
  }
  EXPECT_TRUE(engine_.update_items().empty());
}

TEST_F(UpdateCheckTest, ServiceErrorDocumentMeansNothingToDo) {
  StartRelease(kLauncherVersion, {}, {"--version-status", "500"});
  // The error still arrives as an answer, so it is neither the unreachable service (5) nor an
  // unreadable answer (7).
  EXPECT_EQ(engine_.CheckUpdate(), 0);
}

TEST_F(UpdateCheckTest, ReleaseWithNotesFirstInstallAndUpdate) {
  StartRelease(kLauncherVersion, {"--notes", "新版本说明"});
  // A left-over hot-update record, put here to see the check of a first installation clear it.
  Configure("[hot_update]\na.txt=0123\n");
  EXPECT_EQ(engine_.CheckUpdate(), 3);  // an equal version still asks the list
  EXPECT_EQ(engine_.GetUpdateContent(), "新版本说明");
  EXPECT_EQ(ProfileValue(inst_.config_ini(), L"hot_update", L"a.txt"), "<missing>");
  EXPECT_EQ(engine_.update_list_url(), service_.http_base() + "update.xml");
  EXPECT_EQ(engine_.update_items().size(), 1u);  // product.zip on a first installation

  // With the installation recorded and a.txt out of date, the same release with notes gives 1
  // where the first installation gave 3.
  SetInstalled();
  WriteFile(inst_.Path("a.txt"), "old a");
  EXPECT_EQ(engine_.CheckUpdate(), 1);
  EXPECT_GT(engine_.total_bytes(), 0);
}

TEST_F(UpdateCheckTest, SilentUpdateNeverShowsNotes) {
  StartRelease(kLauncherVersion + 1, {"--silent", "--notes", "unused"});
  SetInstalled();
  WriteFile(inst_.Path("a.txt"), "old a");
  // The installed state is the one that gives 1 for a release with notes; the silent flag alone
  // turns it into 3, and a fixed text takes the place of the notes.
  EXPECT_EQ(engine_.CheckUpdate(), 3);
  EXPECT_EQ(engine_.GetUpdateContent(),
            "检测到本地文件需要升级，系统已自动为您升级， 完成后将重启客户端。");
}

TEST_F(UpdateCheckTest, NothingToFetchGivesNothingToDo) {
  // The version is newer, yet without a list there is nothing to download, so the result is 0 and
  // not a failure.
  StartRelease(kLauncherVersion + 1, {"--no-list"});
  EXPECT_EQ(engine_.CheckUpdate(), 0);
}

TEST_F(UpdateCheckTest, AutoUpdateMarkerInProduction) {
  StartRelease(kLauncherVersion, {"--silent"});
  // The marker is the MD5 of "launcher_" and the version, so each version has its own.
  const std::string marker = kd_common::md5_text_hex("launcher_1820");
  const std::string other = kd_common::md5_text_hex("launcher_1700");
  const struct {
    std::string stored;
    int32_t result;
  } kCases[] = {
      {kd_common::to_lower(marker), 0},  // taken already: compared without regard to case
      {other, 3},                        // another version's marker does not stop it
      {"", 3},
  };
  for (const auto& c : kCases) {
    // For the empty case the file has no section at all, which is why "<missing>" is expected
    // below and not an empty value.
    Configure(c.stored.empty() ? "" : "[AutoUpdate]\nflag=" + c.stored + "\n");
    EXPECT_EQ(engine_.CheckUpdate(), c.result) << c.stored;
    const std::string after = ProfileValue(inst_.config_ini(), L"AutoUpdate", L"flag");
    EXPECT_EQ(after, c.stored.empty() ? "<missing>" : c.stored);  // production never writes it
  }
}

TEST_F(UpdateCheckTest, AutoUpdateMarkerInATestEnvironment) {
  ASSERT_TRUE(Publish(inst_.release(), {"--product", product_dir(), "--release-version", "1820",
                                         "--silent"}));
  StartService({}, 1);
  const std::string marker = kd_common::md5_text_hex("launcher_1820");
  Configure("[AutoUpdate]\nflag=" + kd_common::md5_text_hex("launcher_1700") + "\n");
  EXPECT_EQ(engine_.CheckUpdate(), 0);  // a stale marker is replaced, and the update skipped
  EXPECT_EQ(ProfileValue(inst_.config_ini(), L"AutoUpdate", L"flag"), marker);
  Configure("");
  EXPECT_EQ(engine_.CheckUpdate(), 3);  // no marker at all: the silent update runs
}

TEST_F(UpdateCheckTest, LocalTestUpdateSendsNoVersionRequest) {
  StartRelease(kLauncherVersion + 1);
  // An xml_url under [General] takes the check straight to that list; the hot-update key is there
  // to be cleared, as on any first installation.
  Configure("[General]\nxml_url=" + service_.http_base() + "update.xml\n[hot_update]\nx=1\n");
  EXPECT_EQ(engine_.CheckUpdate(), 3);
  EXPECT_EQ(VersionRequests(), 0);
  EXPECT_EQ(engine_.GetUpdateContent(), "正式服本地测试升级");
  EXPECT_EQ(ProfileValue(inst_.config_ini(), L"hot_update", L"x"), "<missing>");
  WriteFile(inst_.Path("a.txt"), "old a");
  // Adds the key to the existing file. SetInstalled would replace the file and lose xml_url, and
  // the check would ask the service for its version again.
  kd_common::profile_write_string(ansi_to_wide(inst_.config_ini()), L"Install", L"flag", L"1");
  EXPECT_EQ(engine_.CheckUpdate(), 1);
}

// A run killed after its last file but before its keys leaves every file current and nothing
// recorded; the check then records the installation as that run would have.
TEST_F(UpdateCheckTest, WhollyInstalledReleaseThatNoRunRecordedIsRecorded) {
  StartRelease(kLauncherVersion, {"--notes", "notes"});
  const std::vector<ListEntry> singles = {
      EntryFor("a.txt", "release a", "@SERVICE@/files/product/"),
      EntryFor("bin/tool.sh", "#!/bin/sh\nexit 0\n", "@SERVICE@/files/product/")};
  // A list without packages. With no component folder a package stays on the list whatever is
  // installed, so the third case could not reach 0 with the published one.
  WriteFile(inst_.release() + "/singles.xml", ListXml(nullptr, &singles));
  const std::string singles_url = "[General]\nxml_url=" + service_.http_base() + "singles.xml\n";
  const struct {
    const char* what;
    std::string config;
    bool component_folder;
    const char* installed_a;
    int32_t result;
    const char* flag;
    // Expected for GrayState and GrayUpdate alike. They are written together with the flag, so a
    // flag that is already there leaves them missing.
    const char* gray;
  } kCases[] = {
      {"never recorded", "", true, "release a", 0, "1", "0"},
      {"recorded already", "[Install]\nflag=1\n", true, "release a", 0, "1", "<missing>"},
      {"no component folder", singles_url, false, "release a", 0, "<missing>", "<missing>"},
      {"a file still to fetch", "", true, "old a", 3, "<missing>", "<missing>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Configure(c.config);
    WriteFile(inst_.Path("a.txt"), c.installed_a);
    WriteFile(inst_.Path("bin/tool.sh"), "#!/bin/sh\nexit 0\n");
    // The component folder is part of the start document, so each case needs a new Init, after its
    // files and config are in place.
    ASSERT_TRUE(engine_.Init(inst_, inst_.StartDocument(
                                        kLauncherVersion,
                                        c.component_folder ? inst_.third_party() : "")));
    EXPECT_EQ(engine_.CheckUpdate(), c.result);
    EXPECT_EQ(ProfileValue(inst_.config_ini(), L"Install", L"flag"), c.flag);
    EXPECT_EQ(ProfileValue(inst_.config_ini(), L"AutoUpdate", L"GrayState"), c.gray);
    EXPECT_EQ(ProfileValue(inst_.config_ini(), L"AutoUpdate", L"GrayUpdate"), c.gray);
  }
}

TEST_F(UpdateCheckTest, UnreachableServiceFailsAfterTwoRequests) {
  StartRelease(kLauncherVersion);
  // Nothing listens on a free port, so the connection fails at once and the time measured below is
  // the pause between the two requests.
  inst_.UseService("http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/");
  // Earlier checks may have logged the same text, so the difference is compared. Two failed
  // requests leave one line, and the 7 in it is not the check's result, which is 5.
  const int errors_before = CountLogLines("InitUpdate ERROR: 7, url[http://127.0.0.1:");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(engine_.CheckUpdate(), 5);
  // The second request follows a pause of three seconds.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
  EXPECT_EQ(CountLogLines("InitUpdate ERROR: 7, url[http://127.0.0.1:") - errors_before, 1);
}

TEST_F(UpdateCheckTest, EmptyAnswerIsAskedTwiceThenFailsToParse) {
  StartRelease(kLauncherVersion);
  // An empty body is asked for again before the check gives up with 7; a body that is merely no
  // JSON, as in the next test, is final after one request.
  WriteFile(inst_.release() + "/version.json", "");
  EXPECT_EQ(engine_.CheckUpdate(), 7);
  EXPECT_EQ(VersionRequests(), 2);
}

TEST_F(UpdateCheckTest, AnswerThatIsNoJson) {
  StartRelease(kLauncherVersion);
  // The %s and %n would be read as conversions if the answer were ever used as a format string.
  WriteFile(inst_.release() + "/version.json", "<html>%s%n not json</html>");
  const std::string line = "[update] parse data failed: <html>%s%n not json</html>";
  const int before = CountLogLines(line);
  EXPECT_EQ(engine_.CheckUpdate(), 7);
  EXPECT_EQ(VersionRequests(), 1);
  EXPECT_EQ(CountLogLines(line) - before, 1);  // printed as text, never as a format
}

TEST_F(UpdateCheckTest, UnreachableUpdateListFailsAfterTwoRequests) {
  StartRelease(kLauncherVersion,
               {"--list-url", "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/l.xml"});
  const int before = CountLogLines("InitUpdateList code[7], xml_url[http://127.0.0.1:");
  // The version request succeeds here and the list does not, which gives 6 instead of 5.
  EXPECT_EQ(engine_.CheckUpdate(), 6);
  EXPECT_EQ(CountLogLines("InitUpdateList code[7], xml_url[http://127.0.0.1:") - before, 1);
}

TEST_F(UpdateCheckTest, UpdateListThatIsNoXml) {
  StartRelease(kLauncherVersion);
  WriteFile(inst_.release() + "/update.xml", "{\"this\": \"is json\"}");
  EXPECT_EQ(engine_.CheckUpdate(), 8);
}

TEST_F(UpdateCheckTest, ExceptionWhileProcessingTheListGivesNine) {
  StartRelease(kLauncherVersion);
  // Makes the engine throw once the list has been read; CheckUpdate has to catch it, log the
  // address once and return 9.
  engine_.throw_on_list_ready = true;
  const std::string line = "InitUpdateList error[" + service_.http_base() + "update.xml]";
  const int before = CountLogLines(line);
  EXPECT_EQ(engine_.CheckUpdate(), 9);
  EXPECT_EQ(CountLogLines(line) - before, 1);
}

// A list of 50 MB (50,000 entries with long addresses, some naming places outside the
// installation) is read whole: its entries are the download list, the bad names are dropped.
TEST_F(UpdateCheckTest, FiftyMegabyteList) {
  // Served from a subfolder: byte for byte, as a file.
  StartRelease(kLauncherVersion, {"--list-url", "@SERVICE@/lists/big.xml"});
  // Makes an entry a little over 1 kB, so the loop below stops near 49,000 entries.
  const std::string padding(960, 'p');
  std::string xml = "<update><Product>\n";
  int kept = 0, outside = 0;
  for (int i = 0; xml.size() < 50 * 1024 * 1024; ++i) {
    // Bad names come at 4999, 9999 and so on up to 44999, nine in all.
    const bool bad = i % 5000 == 4999;
    const std::string name = (bad ? "../../escape/f" : "data/f") + std::to_string(i) + ".bin";
    // Each size is 1, so the total in bytes must equal the number of entries kept.
    xml += "<File><N>" + name + "</N><M>0123456789ABCDEF0123456789ABCDEF</M><URL>http://h/" +
           padding + "</URL><L>1</L><TP>0</TP></File>\n";
    ++(bad ? outside : kept);
  }
  xml += "</Product></update>\n";
  WriteFile(inst_.release() + "/lists/big.xml", xml);
  xml.clear();
  // Without a component folder the single files stay on the list although no package is offered
  // and nothing is installed.
  ASSERT_TRUE(engine_.Init(inst_, inst_.StartDocument(kLauncherVersion, "")));
  // Taken after Init, so the folders Init makes do not count as added.
  const std::vector<std::string> before = ListFilesBelow(inst_.root());
  const int dropped_before = CountLogLines("dropped a name outside the installation");
  EXPECT_EQ(engine_.CheckUpdate(), 3);
  EXPECT_EQ(engine_.update_items().size(), static_cast<size_t>(kept));
  EXPECT_EQ(engine_.total_bytes(), kept);
  EXPECT_EQ(CountLogLines("dropped a name outside the installation") - dropped_before, outside);
  // Outside the installation nothing new but the stand-in's request log.
  std::vector<std::string> added;
  for (const std::string& name : ListFilesBelow(inst_.root()))
    if (name.rfind("inst/", 0) != 0 &&
        std::find(before.begin(), before.end(), name) == before.end())
      added.push_back(name);
  EXPECT_TRUE(added.empty() || added == std::vector<std::string>{"requests.log"});
}

TEST_F(UpdateCheckTest, RequestHeaders) {
  StartRelease(kLauncherVersion);
  const std::string header = engine_.GetRequestHeader();
  std::vector<std::string> lines;
  std::istringstream in(header);
  // Splitting at "\n" leaves the "\r" on each line, and the closing "\r\n" adds no empty eighth
  // line.
  for (std::string line; std::getline(in, line, '\n');) lines.push_back(line);
  ASSERT_EQ(lines.size(), 7u) << header;
  EXPECT_EQ(lines[0].rfind("reqChannel:3\r", 0), 0u);
  EXPECT_EQ(lines[5], "version:1820\r");
  EXPECT_EQ(lines[6], "platform:3\r");
  EXPECT_EQ(header.substr(header.size() - 2), "\r\n");
  const std::string token = engine_.GetTokenRequestHeader();
  // The token line comes last and ends after its colon, as no token has been set.
  EXPECT_EQ(token.substr(token.size() - 8), "\r\ntoken:");
  EXPECT_EQ(CountLines(token, "sign:"), 1);
}

TEST(UpdateCheckCodes, CheckFailuresAreFiveToNine) {
  // The range goes past both ends, so 4 and 10 are seen to be no failures.
  for (int32_t code = -1; code <= 11; ++code)
    EXPECT_EQ(LauncherCoreWrapper::IsCheckFailure(code), code >= 5 && code <= 9) << code;
}

TEST_F(UpdateCheckTest, StartDocumentThatIsNoJsonChangesNothing) {
  EXPECT_FALSE(engine_.InitConfig("not json", ansi_to_wide(inst_.exe())));
  // A refused document must leave no half-set state behind; the Init below then succeeds on the
  // same engine.
  EXPECT_TRUE(engine_.install_dir().empty());
  // Init removes this left-over file and creates the folders checked below.
  WriteFile(inst_.Path("__update__.exe"), "left over");
  ASSERT_TRUE(engine_.Init(inst_));
  EXPECT_EQ(kd_common::wide_to_utf8(engine_.install_dir()), inst_.dir());
  EXPECT_FALSE(FileExists(inst_.Path("__update__.exe")));
  EXPECT_TRUE(FileExists(inst_.Path("update")));
  EXPECT_TRUE(FileExists(inst_.Path("config")));
  EXPECT_TRUE(FileExists(inst_.third_party()));
}

}  // namespace
}  // namespace vela_test
