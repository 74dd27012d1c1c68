/*
 * Checks how ServiceEnvironment turns the files of an installation folder into request headers,
 * signatures and URLs. Tests write client.ini (launch mode), settings.ini (overrides) and pin.dat
 * (cafe name and code) through EnvFolder, then load them into a new object, so the shared instance
 * is not changed; two tests read it for its key and its identity. Expected signatures are worked
 * out again with OpenSSL, and expected hosts come from the compiled build settings. Files have to
 * be written before the load, because the object takes its values at that moment.
 */
#include "kd_common/curl/service_environment.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "kd_common/build_settings.h"
#include "support/base64.h"
#include "support/servers.h"

namespace {

namespace bs = kd_common::build_settings;
using kd_common::ServiceEnvironment;

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

using vela_test::Base64;

// Reference signature computed straight from OpenSSL, independent of the library's MD5.
std::string ReferenceSign(long long timestamp, const std::string& channel,
                          const std::string& key) {
  // Channel, key and decimal timestamp are joined without separators: channel "3", key "key" and
  // timestamp 7 give the text 3key7.
  const std::string text = channel + key + std::to_string(timestamp);
  unsigned char digest[MD5_DIGEST_LENGTH];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  // Room for two digits and the terminating zero. The format keeps leading zeros, so a byte of 10
  // becomes 0a and 16 bytes give 32 digits.
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// Returns at least one piece. A block ending in CR LF yields an extra empty piece at the end, so
// an exact line count also proves that there is no final line break.
std::vector<std::string> SplitCrLf(const std::string& block) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = block.find("\r\n", start);
    lines.push_back(block.substr(start, end == std::string::npos ? std::string::npos
                                                                  : end - start));
    if (end == std::string::npos) return lines;
    start = end + 2;
  }
}

// Milliseconds since the epoch, the unit of the timeStamp line, so calls before and after making a
// header bracket its stamp.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An installation folder with the files Load reads.
class EnvFolder {
 public:
  std::wstring module() const { return Wide(dir_.Join("velalauncher.exe")); }
  // Rewrites client.ini as a whole, dropping what SetClientIni put there, and leaves settings.ini
  // and pin.dat alone.
  void SetLaunchMode(const std::string& value) {
    WriteFile(dir_.Join("client.ini"), "[General]\r\nLaunchMode=" + value + "\r\n");
  }
  void SetClientIni(const std::string& content) { WriteFile(dir_.Join("client.ini"), content); }
  void SetPin(const std::string& content) { WriteFile(dir_.Join("pin.dat"), content); }
  void SetSettings(const std::string& content) { WriteFile(dir_.Join("settings.ini"), content); }
  void RemoveClientIni() { std::remove(dir_.Join("client.ini").c_str()); }
  // Reads the files as they are now into a new object, so write them first. An object loaded
  // earlier keeps its values when the files change, which lets one folder serve several launch
  // modes.
  ServiceEnvironment Load(const std::string& edition) const {
    ServiceEnvironment env = ServiceEnvironment::CreateForTest();
    env.Load(edition, module());
    return env;
  }

 private:
  vela_test::TempDir dir_;
};

// Checks one header line "name:value" and returns the value.
std::string ValueOf(const std::string& line, const std::string& name) {
  EXPECT_EQ(line.compare(0, name.size() + 1, name + ":"), 0) << line;
  // The check above does not stop the function, so a line shorter than the name has to give an
  // empty value here; substr would throw past the end.
  return line.size() > name.size() ? line.substr(name.size() + 1) : std::string();
}

// Checks the timeStamp line at index first and the sign line after it. The stamp must lie between
// before and after, and the sign is worked out again from that very stamp and key. ASSERT leaves
// only this function, so the calling test goes on after a failure.
void ExpectSignedTail(const std::vector<std::string>& lines, size_t first, long long before,
                      long long after, const std::string& key) {
  ASSERT_GE(lines.size(), first + 2);
  const std::string stamp = ValueOf(lines[first], "timeStamp");
  ASSERT_FALSE(stamp.empty());
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
  const long long timestamp = std::stoll(stamp);
  EXPECT_GE(timestamp, before);
  EXPECT_LE(timestamp, after);
  const std::string sign = ValueOf(lines[first + 1], "sign");
  EXPECT_EQ(sign, ReferenceSign(timestamp, "3", key));
  EXPECT_EQ(sign.size(), 32u);
  EXPECT_EQ(sign.find_first_not_of("0123456789abcdef"), std::string::npos) << sign;
}

TEST(ServiceEnvironmentHeader, DefaultProductHasFiveLinesEndingInTheLowerCaseSign) {
  EnvFolder folder;
  const ServiceEnvironment env = folder.Load("0");
  // Products without a pair of their own fall back to the default one. 01 shows that the id is
  // compared as text: read as a number it would be the cafe product 1.
  for (const char* product : {"0", "", "3", "01"}) {
    const long long before = NowMs();
    const std::string header = env.MakeRequestHeader(product);
    const long long after = NowMs();
    ASSERT_FALSE(header.empty());
    EXPECT_NE(header.back(), '\n');
    EXPECT_NE(header.back(), '\r');
    const std::vector<std::string> lines = SplitCrLf(header);
    ASSERT_EQ(lines.size(), 5u) << header;
    EXPECT_EQ(lines[0], "reqChannel:3");
    EXPECT_EQ(lines[1], std::string("appId:") + bs::kAppId);
    EXPECT_EQ(lines[2], std::string("busiType:") + bs::kBusiType);
    ExpectSignedTail(lines, 3, before, after, bs::kSignKey);
  }
}

// The product's own pair shows only in the header; reqChannel, the key and the order of the lines
// are those of the default product.
TEST(ServiceEnvironmentHeader, SecondProductUsesItsOwnPair) {
  EnvFolder folder;
  const ServiceEnvironment env = folder.Load("0");
  const long long before = NowMs();
  const std::vector<std::string> lines = SplitCrLf(env.MakeRequestHeader("2"));
  const long long after = NowMs();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "reqChannel:3");
  EXPECT_EQ(lines[1], std::string("appId:") + bs::kProduct2AppId);
  EXPECT_EQ(lines[2], std::string("busiType:") + bs::kProduct2BusiType);
  ExpectSignedTail(lines, 3, before, after, bs::kSignKey);
  // The getters know only the cafe pair and the default pair.
  EXPECT_EQ(env.GetAppId("2"), bs::kAppId);
  EXPECT_EQ(env.GetBusiType("2"), bs::kBusiType);
  EXPECT_EQ(env.GetAppId("1"), bs::kNetbarAppId);
  EXPECT_EQ(env.GetBusiType("1"), bs::kNetbarBusiType);
  EXPECT_EQ(env.GetReqChannel("1"), 3);
}

// The pingCode line is sent even without a pin.dat, then with an empty value. It moves the others
// down by one, so the signed tail starts at index 4. The folder is loaded as edition 0: the
// product passed in, not the edition, picks this form.
TEST(ServiceEnvironmentHeader, CafeProductStartsWithPingCode) {
  struct Case {
    const char* pin_json;  // null: no pin.dat
    const char* first_line;
  };
  const Case cases[] = {
      {nullptr, "pingCode:"},
      {R"({"name":"cafe","netBarCode":"NB-2024","pin":"77"})", "pingCode:NB-2024"},
  };
  for (const Case& c : cases) {
    EnvFolder folder;
    if (c.pin_json) folder.SetPin(Base64(c.pin_json));
    const ServiceEnvironment env = folder.Load("0");
    const long long before = NowMs();
    const std::string header = env.MakeRequestHeader("1");
    const long long after = NowMs();
    EXPECT_EQ(header.rfind(std::string(c.first_line) + "\r\nreqChannel:3\r\n", 0), 0u) << header;
    const std::vector<std::string> lines = SplitCrLf(header);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], std::string("appId:") + bs::kNetbarAppId);
    EXPECT_EQ(lines[3], std::string("busiType:") + bs::kNetbarBusiType);
    ExpectSignedTail(lines, 4, before, after, bs::kSignKey);
  }
}

TEST(ServiceEnvironmentSign, MatchesMd5OfChannelKeyAndDecimalTimestamp) {
  // Edges of the timestamp: zero, a single digit, a usual 13-digit value, a negative one whose
  // minus sign is part of the signed text, and the largest 64-bit number.
  const long long stamps[] = {0, 7, 1706663107042LL, -5, 9223372036854775807LL};
  for (long long stamp : stamps) {
    for (const char* channel : {"3", "", "12"}) {
      EXPECT_EQ(kd_common::MakeSign(stamp, channel, "key"), ReferenceSign(stamp, channel, "key"));
      // Without a key argument the shared instance supplies it, so the expected value has to read
      // the key from there as well.
      EXPECT_EQ(kd_common::MakeSign(stamp, channel),
                ReferenceSign(stamp, channel, ServiceEnvironment::Instance().sign_key()));
    }
  }
  // Within one millisecond the same request gets the same sign.
  EXPECT_EQ(kd_common::MakeSign(1706663107042LL, "3"), kd_common::MakeSign(1706663107042LL, "3"));
  EXPECT_NE(kd_common::MakeSign(1706663107042LL, "3"), kd_common::MakeSign(1706663107043LL, "3"));
}

struct ModeCase {
  const char* name;
  const char* client_ini;  // null: no client.ini
  int32_t mode;
  bool test_mode;
  const char* api;      // normal edition, index 0
  const char* netbar;   // cafe edition, any index
  const char* report;   // normal edition
  const char* netbar_report;
};

class LaunchModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(LaunchModeTest, SelectsHostsAndAnalytics) {
  const ModeCase& c = GetParam();
  EnvFolder folder;
  if (c.client_ini) folder.SetClientIni(c.client_ini);
  // The same folder is loaded for both editions, so a difference between the two halves of this
  // test comes from the edition alone.
  const ServiceEnvironment normal = folder.Load("0");
  EXPECT_EQ(normal.launch_mode(), c.mode);
  EXPECT_EQ(normal.IsTestMode(), c.test_mode);
  EXPECT_EQ(normal.GetApiBaseUrl(0), c.api);
  EXPECT_EQ(normal.GetUpgradeUrl(0), std::string(c.api) + "qx-version/version/upgrade");
  EXPECT_EQ(normal.GetChannelPackageConfUrl(),
            std::string(c.api) + "qx-assist/channelPackageConf/getChannelPackageConf");
  EXPECT_EQ(normal.GetNetbarBaseUrl(), c.netbar);
  EXPECT_EQ(normal.GetReportUrl(), c.report);

  const ServiceEnvironment cafe = folder.Load("1");
  // The cafe edition has one host: 0 and 2 are positions in the normal list and 9 is not, yet all
  // three give the same URL.
  for (uint32_t index : {0u, 2u, 9u}) {
    EXPECT_EQ(cafe.GetApiBaseUrl(index), c.netbar);
    EXPECT_EQ(cafe.GetUpgradeUrl(index), std::string(c.netbar) + "netbar-api/version/upgrade");
  }
  EXPECT_EQ(cafe.GetReportUrl(), c.netbar_report);
}

// In the test modes both editions report to the main collector with the default project; only
// outside them does the cafe edition use its own collector.
const std::string kDefaultReport = std::string(bs::kCollector) + "sa?project=default";
const std::string kProductionReport = std::string(bs::kCollector) + "sa?project=production";
const std::string kCafeReport = std::string(bs::kNetbarCollector) + "sa?project=kodan";

// Only the case name shows in test listings.
void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

// Points into the strings above. Within one source file these are initialised from top to bottom,
// so the pointers and the suite that copies them must stay below the strings.
const char* const kProd = kProductionReport.c_str();
const char* const kCafe = kCafeReport.c_str();
const char* const kTest = kDefaultReport.c_str();

// Test mode starts above 0: -1 and 0 count as production. Mode 3 is a test mode that still uses
// the production hosts and differs only in its reports. Case One writes section and key in lower
// case, so the lookup must ignore case.
INSTANTIATE_TEST_SUITE_P(
    Modes, LaunchModeTest,
    ::testing::Values(
        ModeCase{"NoClientIni", nullptr, 0, false, bs::kApiBase0, bs::kNetbarApi, kProd, kCafe},
        ModeCase{"NoLaunchModeKey", "[General]\nOther=1\n", 0, false, bs::kApiBase0,
                 bs::kNetbarApi, kProd, kCafe},
        ModeCase{"MinusOne", "[General]\r\nLaunchMode=-1\r\n", -1, false, bs::kApiBase0,
                 bs::kNetbarApi, kProd, kCafe},
        ModeCase{"Zero", "[General]\r\nLaunchMode=0\r\n", 0, false, bs::kApiBase0,
                 bs::kNetbarApi, kProd, kCafe},
        ModeCase{"One", "[general]\r\nlaunchmode=1\r\n", 1, true, bs::kTestApi1,
                 bs::kNetbarTestApi1, kTest, kTest},
        ModeCase{"Two", "[General]\r\nLaunchMode=2\r\n", 2, true, bs::kTestApi2,
                 bs::kNetbarTestApi2, kTest, kTest},
        ModeCase{"Three", "[General]\r\nLaunchMode=3\r\n", 3, true, bs::kApiBase0,
                 bs::kNetbarApi, kTest, kTest}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST(ServiceEnvironmentHosts, IndexOutOfRangeGivesThePrimaryHost) {
  EnvFolder folder;
  const ServiceEnvironment env = folder.Load("0");
  const char* listed[] = {bs::kApiBase0, bs::kApiBase1, bs::kApiBase2, bs::kApiBase3,
                          bs::kApiBase4};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(env.GetApiBaseUrl(i), listed[i]) << i;
  // An index past the list gives entry 2, not entry 0 or the last one. The largest value is what
  // -1 becomes as a uint32_t.
  for (uint32_t i : {5u, 6u, 1000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(env.GetApiBaseUrl(i), bs::kApiBase2) << i;
    EXPECT_EQ(env.GetUpgradeUrl(i), std::string(bs::kApiBase2) + "qx-version/version/upgrade");
  }
  // Test environments ignore the index.
  folder.SetLaunchMode("1");
  EXPECT_EQ(folder.Load("0").GetApiBaseUrl(7), bs::kTestApi1);
}

// A host as settings.ini may give it, a path as the launcher names it, and the URL they make.
struct JoinCase {
  const char* name;
  const char* base;
  const char* path;
  const char* url;
};

class JoinUrl : public ::testing::TestWithParam<JoinCase> {};

// Slashes at the seam are cut from both sides and one is put in, so three on each side still give
// one. The slashes of the scheme and those inside the path are kept.
TEST_P(JoinUrl, PutsExactlyOneSlashBetweenHostAndPath) {
  const JoinCase& c = GetParam();
  EXPECT_EQ(kd_common::join_url(c.base, c.path), c.url);
}

constexpr const char* kUpgrade = "http://host:8080/qx-version/version/upgrade";

// An empty path, or one of slashes only, leaves the base with a final slash; an empty base leaves
// a path starting with one and is not an error.
INSTANTIATE_TEST_SUITE_P(
    Slashes, JoinUrl,
    ::testing::Values(
        JoinCase{"BaseEndsInSlash", "http://host:8080/", "qx-version/version/upgrade", kUpgrade},
        JoinCase{"BaseWithoutSlash", "http://host:8080", "qx-version/version/upgrade", kUpgrade},
        JoinCase{"PathStartsWithSlash", "http://host:8080", "/qx-version/version/upgrade",
                 kUpgrade},
        JoinCase{"BothHaveSlashes", "http://host:8080/", "/qx-version/version/upgrade", kUpgrade},
        JoinCase{"SeveralOnBothSides", "http://host:8080///", "///qx-version/version/upgrade",
                 kUpgrade},
        JoinCase{"BaseWithAFolder", "https://host/api", "sa?project=default",
                 "https://host/api/sa?project=default"},
        JoinCase{"SlashesInsideThePathStay", "http://host/", "a//b/", "http://host/a//b/"},
        JoinCase{"EmptyPath", "http://host", "", "http://host/"},
        JoinCase{"OnlySlashesInThePath", "http://host", "//", "http://host/"},
        JoinCase{"EmptyBase", "", "qx-version", "/qx-version"}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

TEST(ServiceEnvironmentHosts, HostsWithoutTheirFinalSlashStillGetThePaths) {
  EnvFolder folder;
  folder.SetSettings(
      "[Service]\nApiBase0=http://127.0.0.1:9\nApiBase2=http://127.0.0.1:10//\n"
      "NetbarApi=http://127.0.0.1:11\nCollector=http://127.0.0.1:12\n"
      "NetbarCollector=http://127.0.0.1:13\n");
  const ServiceEnvironment normal = folder.Load("0");
  // The getter hands out the setting as written, without a slash; one is added only when a path is
  // joined. The two slashes of ApiBase2 shrink to one in the same step.
  EXPECT_EQ(normal.GetApiBaseUrl(0), "http://127.0.0.1:9");
  EXPECT_EQ(normal.GetUpgradeUrl(0), "http://127.0.0.1:9/qx-version/version/upgrade");
  EXPECT_EQ(normal.GetUpgradeUrl(2), "http://127.0.0.1:10/qx-version/version/upgrade");
  EXPECT_EQ(normal.GetChannelPackageConfUrl(),
            "http://127.0.0.1:9/qx-assist/channelPackageConf/getChannelPackageConf");
  EXPECT_EQ(normal.GetReportUrl(), "http://127.0.0.1:12/sa?project=production");
  const ServiceEnvironment cafe = folder.Load("1");
  EXPECT_EQ(cafe.GetUpgradeUrl(0), "http://127.0.0.1:11/netbar-api/version/upgrade");
  EXPECT_EQ(cafe.GetReportUrl(), "http://127.0.0.1:13/sa?project=kodan");
}

// One overridable setting: where it lives, what was compiled in, and how to observe it.
struct SettingRow {
  const char* section;
  const char* key;
  const char* compiled;
  // Launch mode and edition under which the observed getter reads this key; under others it may
  // show a different host.
  const char* launch_mode;
  const char* edition;
  std::function<std::string(const ServiceEnvironment&)> observe;
  std::string suffix;  // what observe() appends after the value
};

// The colon is part of the match, so a longer name with the same start is not taken. A missing
// line gives a text of its own, so that it is not mistaken for an empty value.
std::string HeaderValue(const ServiceEnvironment& env, const std::string& product,
                        const std::string& name) {
  for (const std::string& line : SplitCrLf(env.MakeRequestHeader(product))) {
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
  }
  return "<missing>";
}

std::vector<SettingRow> SettingRows() {
  using E = const ServiceEnvironment&;
  // ApiBase2 is read through index 8, so its override must also reach the out-of-range fallback.
  // NetbarTestApi2 is read in edition 0, where GetNetbarBaseUrl still gives the cafe host.
  // Product2BusiType has two rows because the header and the getter could disagree.
  return {
      {"Service", "ApiBase0", bs::kApiBase0, "0", "0", [](E e) { return e.GetApiBaseUrl(0); }, ""},
      {"Service", "ApiBase1", bs::kApiBase1, "0", "0", [](E e) { return e.GetApiBaseUrl(1); }, ""},
      {"Service", "ApiBase2", bs::kApiBase2, "0", "0", [](E e) { return e.GetApiBaseUrl(8); }, ""},
      {"Service", "ApiBase3", bs::kApiBase3, "0", "0", [](E e) { return e.GetApiBaseUrl(3); }, ""},
      {"Service", "ApiBase4", bs::kApiBase4, "0", "0", [](E e) { return e.GetApiBaseUrl(4); }, ""},
      {"Service", "TestApi1", bs::kTestApi1, "1", "0", [](E e) { return e.GetApiBaseUrl(0); }, ""},
      {"Service", "TestApi2", bs::kTestApi2, "2", "0", [](E e) { return e.GetApiBaseUrl(0); }, ""},
      {"Service", "NetbarApi", bs::kNetbarApi, "0", "1", [](E e) { return e.GetApiBaseUrl(0); },
       ""},
      {"Service", "NetbarTestApi1", bs::kNetbarTestApi1, "1", "1",
       [](E e) { return e.GetApiBaseUrl(0); }, ""},
      {"Service", "NetbarTestApi2", bs::kNetbarTestApi2, "2", "0",
       [](E e) { return e.GetNetbarBaseUrl(); }, ""},
      {"Service", "Collector", bs::kCollector, "0", "0", [](E e) { return e.GetReportUrl(); },
       "sa?project=production"},
      {"Service", "NetbarCollector", bs::kNetbarCollector, "0", "1",
       [](E e) { return e.GetReportUrl(); }, "sa?project=kodan"},
      {"Service", "SignKey", bs::kSignKey, "0", "0", [](E e) { return e.sign_key(); }, ""},
      {"Service", "AppId", bs::kAppId, "0", "0", [](E e) { return HeaderValue(e, "0", "appId"); },
       ""},
      {"Service", "BusiType", bs::kBusiType, "0", "0", [](E e) { return e.GetBusiType("0"); },
       ""},
      {"Service", "NetbarAppId", bs::kNetbarAppId, "0", "0",
       [](E e) { return HeaderValue(e, "1", "appId"); }, ""},
      {"Service", "NetbarBusiType", bs::kNetbarBusiType, "0", "0",
       [](E e) { return e.GetBusiType("1"); }, ""},
      {"Service", "Product2AppId", bs::kProduct2AppId, "0", "0",
       [](E e) { return HeaderValue(e, "2", "appId"); }, ""},
      {"Service", "Product2BusiType", bs::kProduct2BusiType, "0", "0",
       [](E e) { return HeaderValue(e, "2", "busiType"); }, ""},
      {"Service", "Product2BusiType", bs::kProduct2BusiType, "0", "0",
       [](E e) { return e.GetProduct2BusiType(); }, ""},
      {"Service", "CaBundle", bs::kCaBundle, "0", "0", [](E e) { return e.ca_bundle(); }, ""},
      {"Client", "DataKey", bs::kDataKey, "0", "0", [](E e) { return e.data_key(); }, ""},
      {"Client", "TokenWord", bs::kTokenWord, "0", "0", [](E e) { return e.token_word(); }, ""},
      {"Client", "ServicePage", bs::kServicePage, "0", "0", [](E e) { return e.service_page(); },
       ""},
      {"Client", "CommonDesktop", bs::kCommonDesktop, "0", "0",
       [](E e) { return e.common_desktop(); }, ""},
      {"Log", "ScrambleKey", bs::kLogScrambleKey, "0", "0",
       [](E e) { return e.log_scramble_key(); }, ""},
  };
}

// settings.ini holding exactly one key overrides exactly that setting.
TEST(ServiceEnvironmentSettings, EachKeyOverridesOnlyItsOwnSetting) {
  const std::vector<SettingRow> rows = SettingRows();
  // The extra last round writes no settings.ini and so checks the compiled values. The other
  // rounds compare all rows too, so a key that leaks into another setting is noticed.
  for (size_t i = 0; i <= rows.size(); ++i) {
    EnvFolder folder;
    // Differs per row and ends in a slash, because report URLs are built on it: row 10, Collector,
    // must be observed as the value ending in /10/ followed directly by sa?project=production.
    const std::string value = "https://override.test/" + std::to_string(i) + "/";
    if (i < rows.size()) {
      folder.SetSettings(std::string("[") + rows[i].section + "]\r\n" + rows[i].key + "=" +
                         value + "\r\n");
    }
    // One load per launch mode and edition that some row needs.
    std::map<std::pair<std::string, std::string>, ServiceEnvironment> loaded;
    for (size_t j = 0; j < rows.size(); ++j) {
      const auto config = std::make_pair(std::string(rows[j].launch_mode), rows[j].edition);
      auto it = loaded.find(config);
      // The rows need five pairs of mode and edition, so a round makes five loads for 26 rows.
      // Rewriting client.ini for a new pair does not touch the objects already in the map.
      if (it == loaded.end()) {
        folder.SetLaunchMode(config.first);
        it = loaded.emplace(config, folder.Load(config.second)).first;
      }
      const ServiceEnvironment& env = it->second;
      // A key may be observed through more than one row.
      const bool overridden = i < rows.size() && std::string(rows[i].section) == rows[j].section &&
                              std::string(rows[i].key) == rows[j].key;
      const std::string expected = (overridden ? value : std::string(rows[j].compiled)) +
                                   rows[j].suffix;
      EXPECT_EQ(rows[j].observe(env), expected)
          << "settings key " << (i < rows.size() ? rows[i].key : "(none)") << ", observed "
          << rows[j].key;
    }
  }
}

TEST(ServiceEnvironmentSettings, KeysCountOnlyInTheirSection) {
  EnvFolder folder;
  // The wrong values sit under keys that are real in another section, and must have no effect. The
  // one line that counts, apibase0 under service, also differs in case from the usual spelling.
  folder.SetSettings(
      "[Client]\nSignKey=wrongsection\nApiBase0=wrong\n"
      "[service]\nDataKey=wrongsection\napibase0=http://127.0.0.1:9/\n"
      "[Log]\nCaBundle=wrongsection\n");
  const ServiceEnvironment env = folder.Load("0");
  EXPECT_EQ(env.sign_key(), bs::kSignKey);
  EXPECT_EQ(env.data_key(), bs::kDataKey);
  EXPECT_EQ(env.ca_bundle(), bs::kCaBundle);
  EXPECT_EQ(env.GetApiBaseUrl(0), "http://127.0.0.1:9/");
}

TEST(ServiceEnvironmentSettings, OverriddenSignKeySignsTheHeader) {
  EnvFolder folder;
  const std::string key = "0123456789abcdefghijklmnopqrstuv";
  folder.SetSettings("[Service]\r\nSignKey=" + key + "\r\n");
  const ServiceEnvironment env = folder.Load("0");
  const long long before = NowMs();
  const std::vector<std::string> lines = SplitCrLf(env.MakeRequestHeader("0"));
  const long long after = NowMs();
  ASSERT_EQ(lines.size(), 5u);
  ExpectSignedTail(lines, 3, before, after, key);
}

TEST(ServiceEnvironmentPin, JunkLeavesNameAndCodeEmpty) {
  // Besides broken encoding and broken JSON, this covers an array where an object is needed,
  // members of the wrong type, and valid Base64 with a line break after its second group of four,
  // which is not skipped. The pingCode line is still sent, with nothing after the colon.
  const std::string junk[] = {
      "",
      "%%%% not base64 %%%%",
      Base64("plain words, no JSON"),
      Base64("[\"name\",\"netBarCode\"]"),
      Base64(R"({"name":5,"netBarCode":true})"),
      Base64(R"({"name":"cut)"),
      Base64(R"({"name":"a","netBarCode":"b"})").insert(8, "\r\n"),
      "\"name\":\"plain\"",
  };
  for (const std::string& content : junk) {
    EnvFolder folder;
    folder.SetPin(content);
    const ServiceEnvironment env = folder.Load("0");
    EXPECT_EQ(env.GetLoginName(), "") << content;
    EXPECT_EQ(env.MakeRequestHeader("1").rfind("pingCode:\r\n", 0), 0u) << content;
  }
}

TEST(ServiceEnvironmentPin, ValidFileFillsNameAndCode) {
  EnvFolder folder;
  folder.SetPin(Base64(u8R"({"pin":"9","name":"星辰网咖","netBarCode":"3301-88"})"));
  ServiceEnvironment env = folder.Load("0");
  EXPECT_EQ(env.GetLoginName(), u8"星辰网咖");
  EXPECT_EQ(env.MakeRequestHeader("1").rfind("pingCode:3301-88\r\n", 0), 0u);

  // A later Load of a folder without the files starts again from nothing.
  EnvFolder empty;
  // Loading into the same object is the point: a name or code kept from the first load would show
  // up here.
  env.Load("0", empty.module());
  EXPECT_EQ(env.GetLoginName(), "");
  EXPECT_EQ(env.MakeRequestHeader("1").rfind("pingCode:\r\n", 0), 0u);
}

// A value goes into a header line as it is, and the header block is split at CR and LF: a value
// holding any control byte is taken as empty, the other member as it is.
TEST(ServiceEnvironmentPin, ValuesWithControlBytesAreTakenAsEmpty) {
  struct Case {
    const char* what;
    std::string json;
    std::string name;
    std::string code;
  };
  // In the raw literals the escapes belong to JSON and turn into control bytes only when parsed,
  // so the check has to look at the parsed value. The raw control byte case puts the byte 1 into
  // the file itself. U+0080 is kept: its UTF-8 bytes are C2 80, neither below 20 hex nor equal to
  // 7F.
  const Case cases[] = {
      {"forged header line", R"({"name":"n","netBarCode":"NB1\r\nsign:forged"})", "n", ""},
      {"line feed alone", R"({"name":"n","netBarCode":"NB1\nx:1"})", "n", ""},
      {"carriage return alone", R"({"name":"n","netBarCode":"NB1\rx:1"})", "n", ""},
      {"tab", R"({"name":"n","netBarCode":"NB\t1"})", "n", ""},
      {"zero byte", R"({"name":"n","netBarCode":"NB1\u0000x"})", "n", ""},
      {"unit separator", R"({"name":"n","netBarCode":"\u001fNB1"})", "n", ""},
      {"delete", R"({"name":"n","netBarCode":"NB1\u007f"})", "n", ""},
      {"raw control byte", "{\"name\":\"n\",\"netBarCode\":\"NB1\x01\"}", "n", ""},
      {"in the name", R"({"name":"cafe\r\nsign:x","netBarCode":"NB1"})", "", "NB1"},
      {"in both", R"({"name":"\u0007","netBarCode":"\n"})", "", ""},
      // The edges of what is kept: blank, tilde, a C1 control and CJK text in UTF-8.
      {"printable edges", u8R"({"name":" ~\u0080网咖","netBarCode":" NB~1 "})",
       u8" ~\u0080网咖", " NB~1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnvFolder folder;
    folder.SetPin(Base64(c.json));
    const ServiceEnvironment env = folder.Load("0");
    EXPECT_EQ(env.GetLoginName(), c.name);
    const std::vector<std::string> lines = SplitCrLf(env.MakeRequestHeader("1"));
    // Six lines with a full-length sign at the end prove that the value added no line of its own.
    EXPECT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "pingCode:" + c.code);
    EXPECT_EQ(ValueOf(lines.back(), "sign").size(), 32u);
  }
}

TEST(ServiceEnvironmentInstance, IsOneObject) {
  EXPECT_EQ(&ServiceEnvironment::Instance(), &ServiceEnvironment::Instance());
  // A new object works without Load: mode 0, the compiled host and no name, the same as after
  // loading an empty folder.
  const ServiceEnvironment fresh = ServiceEnvironment::CreateForTest();
  EXPECT_EQ(fresh.launch_mode(), 0);
  EXPECT_FALSE(fresh.IsTestMode());
  EXPECT_EQ(fresh.GetApiBaseUrl(0), bs::kApiBase0);
  EXPECT_EQ(fresh.GetLoginName(), "");
}

}  // namespace
