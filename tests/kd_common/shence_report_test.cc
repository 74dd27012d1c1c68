// The analytics reporter and its recorder: distinct id, staging folder, version, the bounded
// queue and the staging file.
#include "kd_common/ShenceReport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <sstream>

#include "kd_common/text.h"
#include "support/engine_fixture.h"
#include "support/platform.h"
#include "support/servers.h"

namespace fs = std::filesystem;

// A version block like the launcher's, so this program has a file version to be read: 1.2.3.4.
extern "C" __attribute__((used)) const uint32_t shence_test_version_block[13] = {
    0xFEEF04BDu, 0x00010000u, (1u << 16) | 2u, (3u << 16) | 4u, 0, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {

// 32 characters, a length accepted as a distinct id; the 256 character one further down is not.
constexpr char kMachineId[] = "0123456789ABCDEF0123456789ABCDEF";
constexpr char kUrl[] = "https://sa.example/sa?project=default";

// Reads one JSON document per line, so the vector's size is the number of staged lines, oldest
// first. Text that does not parse makes jsoncpp throw, which fails the test.
std::vector<Json::Value> StagedRecords(const std::string& path) {
  std::vector<Json::Value> records;
  std::istringstream lines(vela_test::ReadFile(path));
  for (std::string line; std::getline(lines, line);) {
    Json::Value record;
    std::istringstream in(line);
    in >> record;
    records.push_back(record);
  }
  return records;
}

class Reporter : public ::testing::Test {
 protected:
  // The base folder is set before any Init, because Init creates the staging folder beneath it.
  void SetUp() override { report_.SetBaseDir(kd_common::ansi_to_wide(dir_.path())); }
  void Init(const std::string& machine_id, const std::string& login_id,
            const char* version = "4.8.1.1") {
    report_.Init(kUrl, 1820, machine_id, login_id, "0", version, false);
  }
  // Declared before the reporter, so it is destroyed after it and the folder outlives the object
  // that writes there.
  vela_test::TempDir dir_;
  ShenceReport report_;
};

TEST_F(Reporter, DistinctIdIsALoginIdOfTwoOrMoreCharactersElseTheMachineId) {
  struct Case {
    const char* login;
    const char* expected;
  };
  // One character is still too short and two are enough. Each case takes a new reporter, since the
  // recorder ignores a second initialisation.
  for (const Case& c : {Case{"", kMachineId}, Case{"u", kMachineId}, Case{"ab", "ab"}}) {
    ShenceReport report;
    report.SetBaseDir(kd_common::ansi_to_wide(dir_.path()));
    report.Init(kUrl, 1820, kMachineId, c.login, "0", "1.0.0.0", false);
    EXPECT_EQ(report.distinct_id(), c.expected) << c.login;
    EXPECT_TRUE(report.sdk().initialized());
  }
}

TEST_F(Reporter, InitCreatesTheStagingFolderAndTakesTheFileVersionWhenNoneIsGiven) {
  VELA_SKIP_ON_WINDOWS(
      "the version block above is the Linux form; this program has no VERSIONINFO resource");
  Init(kMachineId, "", nullptr);
  EXPECT_TRUE(fs::is_directory(dir_.Join("shence")));
  EXPECT_EQ(report_.staging_file(), dir_.Join("shence/staging_file"));
  EXPECT_EQ(report_.app_version(), "1.2.3.4");
  EXPECT_EQ(report_.server_url(), kUrl);
  EXPECT_EQ(report_.internal_version(), 1820);
  // Nothing tracked: shutting down leaves no staging file behind.
  report_.Shutdown();
  EXPECT_FALSE(fs::exists(report_.staging_file()));
}

TEST_F(Reporter, StartReportIsStagedWithItsFourPropertiesAndLogged) {
  vela_test::EnableTestLog();
  // The report's text passes the ANSI code page on its way to the log: one that holds Chinese.
  const std::string line = "[神策]: 网吧版本启动上报";
  // The log may already hold this line from another test, so only the growth by one is checked.
  const int logged_before = vela_test::CountLogLines(line);
  Init(kMachineId, "");
  report_.ReportStart(0);
  // Tracking puts the record in the queue; the staging file is read only after Shutdown has
  // written it.
  EXPECT_EQ(report_.sdk().queued(), 1u);
  EXPECT_EQ(vela_test::CountLogLines(line), logged_before + 1);
  report_.Shutdown();

  const std::vector<Json::Value> records = StagedRecords(report_.staging_file());
  ASSERT_EQ(records.size(), 1u);
  const Json::Value& record = records[0];
  EXPECT_EQ(record["event"].asString(), "tarnIB_start");
  EXPECT_EQ(record["distinct_id"].asString(), kMachineId);
  const Json::Value& properties = record["properties"];
  // Comparing with a Json::Value checks the type as well: the result is staged as the string "0",
  // while the internal version below is a number.
  EXPECT_EQ(properties["tarnIB_result"], Json::Value("0"));
  EXPECT_TRUE(properties["tarnIB_login_channel"].isString());
  EXPECT_EQ(properties["tarnIB_version"], Json::Value("4.8.1.1"));
  EXPECT_TRUE(properties["tarnIB_Internal_version"].isIntegral());
  EXPECT_EQ(properties["tarnIB_Internal_version"].asInt(), 1820);
}

TEST_F(Reporter, TheReportLineNamesItsFixedSourceFileAndLine) {
  vela_test::EnableTestLog();
  // The file name and line number are part of the expected text, so they must stay as they are
  // even when the reporter's code moves.
  const std::string line =
      "[ShenceReport.cpp][ShenceReport::Log][212] [神策]: 网吧版本启动上报";
  const int logged_before = vela_test::CountLogLines(line);
  Init(kMachineId, "");
  report_.ReportStart(0);
  EXPECT_EQ(vela_test::CountLogLines(line), logged_before + 1);
}

TEST_F(Reporter, TheQueueAndTheStagingFileKeepTheNewest32Records) {
  Init(kMachineId, "");
  // Results 0 to 39 are reported and 32 kept, so the first eight (0 to 7) drop out and 8 becomes
  // the oldest.
  for (int i = 0; i < 40; ++i) report_.ReportStart(i);
  EXPECT_EQ(report_.sdk().queued(), 32u);
  report_.Shutdown();
  std::vector<Json::Value> records = StagedRecords(report_.staging_file());
  ASSERT_EQ(records.size(), 32u);
  EXPECT_EQ(records.front()["properties"]["tarnIB_result"].asString(), "8");

  // A later run appends after what is staged and still keeps 32.
  ShenceReport later;
  later.SetBaseDir(kd_common::ansi_to_wide(dir_.path()));
  later.Init(kUrl, 1820, kMachineId, "", "0", "4.8.1.1", false);
  // The file holds 8 to 39; five more make 37, so the five oldest (8 to 12) go, leaving 13 in
  // front and 104 at the end.
  for (int i = 100; i < 105; ++i) later.ReportStart(i);
  later.Shutdown();
  records = StagedRecords(report_.staging_file());
  ASSERT_EQ(records.size(), 32u);
  EXPECT_EQ(records.front()["properties"]["tarnIB_result"].asString(), "13");
  EXPECT_EQ(records.back()["properties"]["tarnIB_result"].asString(), "104");
}

TEST_F(Reporter, WithoutAUsableDistinctIdNothingIsTracked) {
  // The login id is empty too, so the machine id is the only candidate: one is empty, the other
  // too long at 256 characters.
  for (const std::string& id : {std::string(), std::string(256, 'A')}) {
    ShenceReport report;
    report.SetBaseDir(kd_common::ansi_to_wide(dir_.path()));
    report.Init(kUrl, 1820, id, "", "0", "1.0.0.0", false);
    EXPECT_FALSE(report.sdk().initialized());
    // Reporting and shutting down without a successful Init have to do nothing: no queue entry and
    // no file.
    report.ReportStart(0);
    EXPECT_EQ(report.sdk().queued(), 0u);
    report.Shutdown();
    EXPECT_FALSE(fs::exists(report.staging_file()));
  }
}

TEST(AnalyticsRecorder, ASecondInitialisationIsIgnored) {
  vela_test::TempDir dir;
  sensors_analytics::Sdk sdk;
  EXPECT_TRUE(sdk.Init(dir.Join("staging"), kUrl, "first", false, 2));
  // The refused call must change nothing: the checks below still find the id "first" and no file
  // at the second path.
  EXPECT_FALSE(sdk.Init(dir.Join("other"), kUrl, "second", true, 2));
  sensors_analytics::PropertiesNode properties;
  properties.SetString("name", "value");
  // A bad property name costs only that property, while a bad event name, as in "bad event" below,
  // rejects the whole record.
  properties.SetString("not an identifier", "dropped");
  properties.SetNumber("count", 5);
  EXPECT_TRUE(sdk.Track("event_a", properties));
  EXPECT_FALSE(sdk.Track("bad event", properties));
  sdk.Shutdown();
  const std::vector<Json::Value> records = StagedRecords(dir.Join("staging"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["distinct_id"].asString(), "first");
  // jsoncpp returns member names sorted, so "count" comes before "name" although it was set later.
  EXPECT_EQ(records[0]["properties"].getMemberNames(), (std::vector<std::string>{"count", "name"}));
  EXPECT_FALSE(fs::exists(dir.Join("other")));
  EXPECT_FALSE(sdk.Track("event_b", properties));  // shut down: uninitialised again
}

}  // namespace
