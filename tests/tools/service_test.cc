// The service stand-in, spoken to over loopback with libcurl: files with HEAD and ranges, the
// signed endpoints, its faults on request, the request log and TLS. nginx is checked here too.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kd_common/build_settings.h"
#include "support/engine_fixture.h"
#include "support/release_fixture.h"
#include "support/servers.h"

namespace {

namespace bs = kd_common::build_settings;
using vela_test::Md5HexLower;
using vela_test::NginxProcess;
using vela_test::ParseJson;
using vela_test::ReadFile;
using vela_test::ServiceProcess;
using vela_test::TempDir;

// Endpoint paths have no leading slash because they are appended directly to a base URL that
// already ends in one.
constexpr const char* kUpgrade = "qx-version/version/upgrade";
constexpr const char* kNetbarUpgrade = "netbar-api/version/upgrade";
constexpr const char* kChannelPackage = "qx-assist/channelPackageConf/getChannelPackageConf";

// ---- plain helpers ----

int64_t NowMs() {
  using namespace std::chrono;
  // Wall-clock milliseconds since the epoch, the unit of the timeStamp header. A monotonic clock
  // would not do, as the service compares the value with the time of day.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Binary mode keeps NUL and newline bytes as given, and trunc replaces an existing file. The
// parent folder must already exist, since ofstream creates none.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Bytes that differ at every offset modulo 251, so a shifted range shows.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // 251 does not divide the 64 KiB chunk size: 65536 % 251 is 25, so a body that repeats or skips
  // a whole chunk is off by 25 in the pattern and fails the comparison. A period of 256 would hide
  // that mistake.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// ---- one request over libcurl ----

struct Request {
  // Sends HEAD instead of GET, through CURLOPT_NOBODY.
  bool head = false;
  // The whole header value including its unit, such as "bytes=0-99". Empty sends no Range header.
  std::string range;
  std::vector<std::string> headers;
  // PEM file of the CA to trust. Empty leaves libcurl's default roots in place.
  std::string ca_file;
  // Limit for the whole transfer, not for a pause within it. The stall and slow tests lower it so
  // that the client gives up first.
  long timeout_ms = 10000;
  // Keeps dot segments in the URL. libcurl otherwise folds "/../" away before sending, and the
  // service would not see them.
  bool path_as_is = false;
};

// The transfer result and the HTTP status are independent: a body cut short gives
// CURLE_PARTIAL_FILE together with status 200 or 206. Status stays 0 when no response arrived at
// all.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;  // raw response header block
  // -1 is libcurl's value for an unannounced length, so a missing Content-Length differs from an
  // announced 0.
  curl_off_t content_length = -1;
};

// Collects both the body and the header block. It appends by length, so NUL bytes survive, and
// must return the full byte count, because libcurl aborts the transfer on any other number.
size_t Append(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Performs one blocking request on a fresh handle, so no connection is reused between calls.
// Failures come back in reply.code instead of failing the test here, because many tests expect
// them.
Reply Fetch(const std::string& url, const Request& request = Request()) {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  // curl_slist_append copies the string and returns the list head, which must be kept: the first
  // append turns the null pointer into a real list.
  for (const std::string& line : request.headers) list = curl_slist_append(list, line.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  // Keeps libcurl from using signals for its timeouts.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (request.head) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (!request.range.empty()) {
    // The range goes out as a plain header, exactly as written, malformed or multiple ranges
    // included. The option is set again because without other headers the list was still null
    // above, and this append created its head.
    list = curl_slist_append(list, ("Range: " + request.range).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  }
  if (!request.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  if (request.path_as_is) curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  reply.code = curl_easy_perform(curl);
  // Both values belong to the handle, so they must be read before the cleanup below.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &reply.content_length);
  // libcurl does not copy the header list, so it may be freed only after the transfer has
  // finished.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

bool HasHeaderLine(const Reply& reply, const std::string& line) {
  return reply.headers.find(line + "\r\n") != std::string::npos;
}

// The signed header lines the launcher sends, one per string, as the HTTP layer splits them.
struct Signed {
  // The defaults form a request the service accepts. Tests change one aspect at a time, so the
  // code that comes back points to that change.
  std::string channel = "3";
  std::string app_id = bs::kAppId;
  std::string busi_type = bs::kBusiType;
  // Taken when the object is built, not when the request is sent, so an object kept for a long
  // time drifts towards the edge of the accepted window.
  int64_t timestamp = NowMs();
  std::string key = bs::kSignKey;
  bool with_sign = true;

  // The order matters: SignIsOverTheDecimalTimestamp overwrites index 3 (timeStamp) and index 4
  // (sign) by position. New lines belong after those.
  std::vector<std::string> Lines() const {
    const std::string stamp = std::to_string(timestamp);
    std::vector<std::string> lines = {"reqChannel:" + channel, "appId:" + app_id,
                                      "busiType:" + busi_type, "timeStamp:" + stamp};
    // The digest covers channel, key and timestamp joined without separators: channel 3, key K and
    // stamp 1700000000000 give the MD5 of "3K1700000000000". The appId and busiType are not part
    // of it, so changing them leaves the sign valid.
    if (with_sign) lines.push_back("sign:" + Md5HexLower(channel + key + stamp));
    lines.push_back("version:1820");
    lines.push_back("platform:3");
    return lines;
  }
};

// The lines are computed here, so later changes to the Signed object do not reach the request.
Request SignedRequest(const Signed& sign) {
  Request request;
  request.headers = sign.Lines();
  return request;
}

// ---- a small release folder written by hand, independent of the publisher ----

constexpr size_t kBigSize = 3 * 65536 + 1234;

// The large file is three full 64 KiB chunks and a tail of 1234 bytes, 197842 in all, so transfers
// cross chunk borders and end in a partial chunk. Each test starts the service itself, because the
// arguments differ and some tests add files first.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = release_.path();
    // The later writes need these folders, and a failure here ends the setup at once.
    ASSERT_EQ(0, vela_test::RunProcess({"mkdir", "-p", root + "/files/sub", root + "/channels"}));
    big_ = Pattern(kBigSize);
    WriteFile(root + "/files/sub/big.bin", big_);
    WriteFile(root + "/files/empty.bin", "");
    // @SERVICE@ stands for the base URL without its final slash, which is why a slash follows it
    // here and in version.json.
    WriteFile(root + "/update.xml",
              "<List><Product><F><URL>@SERVICE@/files/sub/big.bin</URL></F></Product></List>\n");
    WriteFile(
        root + "/version.json",
        "{\"success\":true,\"retData\":{\"version\":7,\"metaXml\":\"@SERVICE@/update.xml\"}}");
    // The fallback answer. The file in channels/ is chosen by its name, partner_1, and has a
    // different trayName so the two can be told apart.
    WriteFile(root + "/channel.json", "{\"success\":true,\"retData\":{\"trayName\":\"default\"}}");
    WriteFile(root + "/channels/partner_1.json",
              "{\"success\":true,\"retData\":{\"trayName\":\"partner\"}}");
  }

  // Returns void because ASSERT_TRUE requires it. A test that restarts the service calls
  // service_.Stop() first.
  void StartService(const std::vector<std::string>& args = {}) {
    ASSERT_TRUE(service_.Start(release_.path(), args));
  }

  // Depends on the port of the running service, so call it after StartService and again after a
  // restart instead of keeping the string.
  std::string Url(const std::string& path) const { return service_.http_base() + path; }

  // Declared before service_, so it is destroyed after it and the release folder outlives the
  // service object.
  TempDir release_;
  ServiceProcess service_;
  std::string big_;
};

// ---- files ----

TEST_F(ServiceTest, HeadAnnouncesLengthWithoutBody) {
  StartService();
  Request head;
  head.head = true;
  const Reply big = Fetch(Url("files/sub/big.bin"), head);
  EXPECT_EQ(CURLE_OK, big.code);
  EXPECT_EQ(200, big.status);
  EXPECT_EQ(static_cast<curl_off_t>(kBigSize), big.content_length);
  EXPECT_TRUE(big.body.empty());
  // An empty file must announce 0. An absent length would read as -1 and fail.
  const Reply empty = Fetch(Url("files/empty.bin"), head);
  EXPECT_EQ(200, empty.status);
  EXPECT_EQ(0, empty.content_length);
}

TEST_F(ServiceTest, GetAndRangesSendTheRightBytes) {
  StartService();
  const std::string size = std::to_string(kBigSize);
  // first and length describe the slice of big_ expected as the body; a 416 expects an empty one.
  // Range ends are inclusive, so 65530-65545 is 16 bytes, 6 before the chunk border at 65536 and
  // 10 after it. An end past the file is clamped: 197837-197942 yields the last 5 bytes. A start
  // at 197842, one past the last byte, is already unsatisfiable.
  struct Case {
    std::string range;
    long status;
    size_t first;
    size_t length;
  } cases[] = {
      {"", 200, 0, kBigSize},
      {"bytes=0-99", 206, 0, 100},
      {"bytes=65530-65545", 206, 65530, 16},
      {"bytes=1000-", 206, 1000, kBigSize - 1000},
      {"bytes=-10", 206, kBigSize - 10, 10},
      {"bytes=" + std::to_string(kBigSize - 5) + "-" + std::to_string(kBigSize + 100), 206,
       kBigSize - 5, 5},
      {"bytes=" + size + "-", 416, 0, 0},
      {"bytes=" + std::to_string(kBigSize + 10) + "-" + std::to_string(kBigSize + 20), 416, 0, 0},
      {"bytes=0-1,5-6", 200, 0, kBigSize},  // several ranges: the whole file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    Request request;
    request.range = c.range;
    const Reply reply = Fetch(Url("files/sub/big.bin"), request);
    EXPECT_EQ(CURLE_OK, reply.code);
    EXPECT_EQ(c.status, reply.status);
    EXPECT_EQ(big_.substr(c.first, c.length), reply.body);
    // The last position is inclusive, hence the minus one: first 65530 with length 16 gives "bytes
    // 65530-65545/197842".
    if (c.status == 206) {
      EXPECT_TRUE(HasHeaderLine(reply, "Content-Range: bytes " + std::to_string(c.first) + "-" +
                                           std::to_string(c.first + c.length - 1) + "/" + size));
    }
    // An unsatisfiable range is answered with a star in place of the positions, and the real size
    // lets the client correct itself.
    if (c.status == 416) {
      EXPECT_TRUE(HasHeaderLine(reply, "Content-Range: bytes */" + size));
    }
  }
}

TEST(ServiceFiles, OnlyFilesInsideTheReleaseAreServed) {
  TempDir outer;
  ASSERT_EQ(0, vela_test::RunProcess({"mkdir", "-p", outer.Join("release/files/sub")}));
  // Lies one level above the release folder, exactly where the dotted paths below would lead if
  // they were followed.
  WriteFile(outer.Join("secret.txt"), "secret");
  WriteFile(outer.Join("release/files/sub/a.txt"), "a");
  ServiceProcess service;
  ASSERT_TRUE(service.Start(outer.Join("release")));
  Request raw;
  // Without this libcurl would fold the literal dots itself and the test would check the client
  // instead of the service.
  raw.path_as_is = true;
  // Covers a missing file, literal dots, percent-encoded dots, an encoded slash, folders with and
  // without a final slash, and the empty path.
  for (const char* path :
       {"files/missing.bin", "files/../../secret.txt", "files/sub/../../../secret.txt",
        "files/%2e%2e/%2e%2e/secret.txt", "..%2fsecret.txt", "files/sub/", "files", ""}) {
    SCOPED_TRACE(path);
    const Reply reply = Fetch(service.http_base() + path, raw);
    EXPECT_EQ(404, reply.status);
    EXPECT_EQ(std::string::npos, reply.body.find("secret"));
  }
  // The control case: it shows that the service does serve this release, so the 404s above are
  // real refusals. path_as_is is off here, so libcurl removes the "./" before sending.
  EXPECT_EQ("a", Fetch(service.http_base() + "files/sub/./a.txt").body);
}

TEST_F(ServiceTest, DocumentsNameTheServiceItself) {
  StartService();
  const Reply list = Fetch(Url("update.xml"));
  EXPECT_EQ(200, list.status);
  // The placeholder must become the address the client used, so that the listed URL can be fetched
  // as it stands.
  EXPECT_NE(std::string::npos, list.body.find("<URL>" + Url("files/sub/big.bin") + "</URL>"));
  EXPECT_EQ(std::string::npos, list.body.find("@SERVICE@"));
}

// ---- signed endpoints ----

TEST_F(ServiceTest, SignedHeaderIsCheckedOnEveryEndpoint) {
  StartService();
  struct Case {
    const char* what;
    Signed sign;
    int code;  // 0: accepted
  };
  std::vector<Case> cases;
  cases.push_back({"launcher credentials", Signed(), 0});
  // Another known pair, signed with the same key as the launcher's.
  Signed netbar;
  netbar.app_id = bs::kNetbarAppId;
  netbar.busi_type = bs::kNetbarBusiType;
  cases.push_back({"internet-cafe credentials", netbar, 0});
  Signed second;
  second.app_id = bs::kProduct2AppId;
  second.busi_type = bs::kProduct2BusiType;
  cases.push_back({"second product credentials", second, 0});
  Signed missing;
  missing.with_sign = false;
  cases.push_back({"no sign", missing, 40001});
  Signed channel;
  channel.channel = "2";
  cases.push_back({"other channel", channel, 40002});
  Signed unknown;
  unknown.app_id = "qxPcClient_Unknown1";
  cases.push_back({"unknown appId", unknown, 40003});
  // Both values are known to the service but belong to different pairs, so checking them
  // separately would wrongly accept this.
  Signed crossed;
  crossed.busi_type = bs::kNetbarBusiType;
  cases.push_back({"appId with another product's busiType", crossed, 40003});
  // Ten minutes lies outside the default window of five, and the future case below shows that the
  // window is bounded on both sides.
  Signed old;
  old.timestamp -= 10 * 60 * 1000;
  cases.push_back({"ten minutes old", old, 40004});
  Signed future;
  future.timestamp += 10 * 60 * 1000;
  cases.push_back({"ten minutes ahead", future, 40004});
  // The timestamp and the pair are valid, so the digest alone causes the refusal.
  Signed wrong_key;
  wrong_key.key = "00000000000000000000000000000000";
  cases.push_back({"wrong key", wrong_key, 40005});

  // Ten cases against three endpoints make thirty requests, so a check skipped on a single
  // endpoint shows up.
  for (const char* path : {kUpgrade, kNetbarUpgrade, kChannelPackage}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(path) + ": " + c.what);
      const Reply reply =
          Fetch(Url(std::string(path) + "?channel=360_4tarn"), SignedRequest(c.sign));
      ASSERT_EQ(CURLE_OK, reply.code);
      // A refusal is still HTTP 200; success and code in the JSON carry the outcome. A client that
      // looks at the status alone would miss it.
      EXPECT_EQ(200, reply.status);
      const Json::Value doc = ParseJson(reply.body);
      if (c.code == 0) {
        EXPECT_TRUE(doc["success"].asBool());
        EXPECT_TRUE(doc["retData"].isObject());
      } else {
        EXPECT_FALSE(doc["success"].asBool());
        EXPECT_EQ(c.code, doc["code"].asInt());
        EXPECT_FALSE(doc.isMember("retData"));
      }
    }
  }
}

TEST_F(ServiceTest, SignIsOverTheDecimalTimestamp) {
  StartService();
  Signed sign;
  Request request = SignedRequest(sign);
  // A zero-padded timestamp signed as sent does not verify.
  const std::string padded = "0" + std::to_string(sign.timestamp);
  request.headers[3] = "timeStamp:" + padded;
  // The digest matches the padded text that is sent, yet it fails, because the service signs the
  // parsed number: "01700000000000" is checked as "1700000000000". Code 40005 instead of 40004
  // shows that the timestamp itself was read and found in time.
  request.headers[4] = "sign:" + Md5HexLower("3" + std::string(bs::kSignKey) + padded);
  EXPECT_EQ(40005, ParseJson(Fetch(Url(kUpgrade), request).body)["code"].asInt());
  // An upper-case sign is not the service's form either.
  request = SignedRequest(sign);
  std::string upper = request.headers[4];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The whole line was upper-cased, so the first five characters, "SIGN:", are dropped and the
  // normal header name is put back. Only the digest differs in case.
  request.headers[4] = "sign:" + upper.substr(5);
  EXPECT_EQ(40005, ParseJson(Fetch(Url(kUpgrade), request).body)["code"].asInt());
}

TEST_F(ServiceTest, VersionAnswerComesFromTheRelease) {
  StartService();
  const Json::Value doc = ParseJson(Fetch(Url(kUpgrade), SignedRequest(Signed())).body);
  // The number comes from the version.json written in SetUp, and metaXml has its placeholder
  // replaced as in the update list.
  EXPECT_EQ(7, doc["retData"]["version"].asInt());
  EXPECT_EQ(Url("update.xml"), doc["retData"]["metaXml"].asString());
}

TEST_F(ServiceTest, ChannelAnswerFollowsThePackageName) {
  StartService();
  struct Case {
    const char* query;
    const char* tray;
  } cases[] = {{"?packageName=partner_1", "partner"},
               {"?packageName=nobody", "default"},
               {"?packageName=..%2Fchannel", "default"},
               {"", "default"}};
  // Only partner_1 has a file of its own. An unknown name, a name containing a path and a missing
  // name all get the answer from channel.json.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Reply reply = Fetch(Url(std::string(kChannelPackage) + c.query), SignedRequest(Signed()));
    EXPECT_EQ(c.tray, ParseJson(reply.body)["retData"]["trayName"].asString());
  }
}

TEST_F(ServiceTest, TimeWindowAndSettingsFileChangeWhatIsAccepted) {
  const std::string settings = release_.Join("settings.ini");
  // The key under [General] must be passed over. If sections were ignored or merged, the staged
  // request could fail with 40005.
  WriteFile(settings,
            "[General]\nSignKey=ignored\n[Service]\nSignKey=abcdefabcdefabcdefabcdefabcdef12\n"
            "AppId=qxPcClient_Staging1\nBusiType=tn_stagingbusiness\n");
  StartService({"--settings", settings, "--time-window-ms", "60000"});
  Signed staged;
  staged.key = "abcdefabcdefabcdefabcdefabcdef12";
  staged.app_id = "qxPcClient_Staging1";
  staged.busi_type = "tn_stagingbusiness";
  EXPECT_TRUE(ParseJson(Fetch(Url(kUpgrade), SignedRequest(staged)).body)["success"].asBool());
  Signed compiled;  // the compiled-in key and pair are replaced
  // The pair is checked before the sign, so the wrong pair hides the wrong key. Once the pair is
  // corrected below, the same object fails with 40005 instead.
  EXPECT_EQ(40003, ParseJson(Fetch(Url(kUpgrade), SignedRequest(compiled)).body)["code"].asInt());
  compiled.app_id = staged.app_id;
  compiled.busi_type = staged.busi_type;
  EXPECT_EQ(40005, ParseJson(Fetch(Url(kUpgrade), SignedRequest(compiled)).body)["code"].asInt());
  // Copied from staged to keep the replaced key, which applies to the other pairs too.
  Signed netbar = staged;  // pairs not named in the file keep their compiled values
  netbar.app_id = bs::kNetbarAppId;
  netbar.busi_type = bs::kNetbarBusiType;
  EXPECT_TRUE(ParseJson(Fetch(Url(kUpgrade), SignedRequest(netbar)).body)["success"].asBool());
  Signed stale = staged;  // within the default five minutes, outside this one
  // Two minutes is 120000 ms: beyond the 60000 set here, but inside the default 300000. The
  // refusal therefore proves that the option took effect.
  stale.timestamp -= 2 * 60 * 1000;
  EXPECT_EQ(40004, ParseJson(Fetch(Url(kUpgrade), SignedRequest(stale)).body)["code"].asInt());
}

TEST_F(ServiceTest, BadCommandLinesAreRefused) {
  ServiceProcess other;
  EXPECT_FALSE(other.Start(release_.Join("no-such-folder")));
  EXPECT_FALSE(other.Start(release_.path(), {"--settings", release_.Join("missing.ini")}));
  EXPECT_FALSE(other.Start(release_.path(), {"--drop-after", "many"}));
  // update.xml is no certificate, and no key is given with it.
  EXPECT_FALSE(other.Start(release_.path(), {"--tls-cert", release_.Join("update.xml")}));
  EXPECT_FALSE(other.Start(release_.path(), {"--signature", release_.Join("missing.sig")}));
  // The signature file exists this time, so the refusal comes from combining two flags that
  // contradict each other.
  EXPECT_FALSE(other.Start(release_.path(), {"--signature", release_.Join("update.xml"),
                                             "--no-signature"}));
  // Run directly, because ServiceProcess reports just success or failure, while this checks the
  // exit status for a usage error.
  EXPECT_EQ(2, vela_test::RunProcess({VELA_BIN_DIR "/vela-service", "--bogus"}));
}

// ---- faults on request ----

TEST_F(ServiceTest, DropAfterCutsTheFirstGets) {
  StartService({"--drop-after", "70000", "--drop-times", "2"});
  Request head;
  head.head = true;
  // Asked before the GETs to show that HEAD is neither cut nor counted: two cuts are still left
  // afterwards.
  EXPECT_EQ(static_cast<curl_off_t>(kBigSize),
            Fetch(Url("files/sub/big.bin"), head).content_length);
  for (int i = 0; i < 2; ++i) {
    const Reply cut = Fetch(Url("files/sub/big.bin"));
    // The response announces 197842 bytes and ends after 70000, which libcurl reports as a partial
    // file. The cut falls 4464 bytes into the second chunk, so it does not depend on chunk
    // borders.
    EXPECT_EQ(CURLE_PARTIAL_FILE, cut.code);
    EXPECT_EQ(big_.substr(0, 70000), cut.body);
  }
  // A body no longer than the cut is not cut and does not count.
  Request tail;
  tail.range = "bytes=-100";
  EXPECT_EQ(CURLE_OK, Fetch(Url("files/sub/big.bin"), tail).code);
  const Reply whole = Fetch(Url("files/sub/big.bin"));
  EXPECT_EQ(CURLE_OK, whole.code);
  EXPECT_EQ(big_, whole.body);
}

TEST_F(ServiceTest, DropAfterCountsFromTheStartOfARangeBody) {
  // With 0 the headers still go out, so the client sees 206 and no body. Without --drop-times a
  // single GET is cut, and the retry below succeeds.
  StartService({"--drop-after", "0"});
  Request request;
  request.range = "bytes=100-";
  const Reply cut = Fetch(Url("files/sub/big.bin"), request);
  EXPECT_EQ(CURLE_PARTIAL_FILE, cut.code);
  EXPECT_EQ(206, cut.status);
  EXPECT_TRUE(cut.body.empty());
  const Reply resumed = Fetch(Url("files/sub/big.bin"), request);
  EXPECT_EQ(CURLE_OK, resumed.code);
  EXPECT_EQ(big_.substr(100), resumed.body);
}

TEST_F(ServiceTest, NoContentLengthOnlyChangesHead) {
  StartService({"--no-content-length"});
  Request head;
  head.head = true;
  const Reply reply = Fetch(Url("files/sub/big.bin"), head);
  EXPECT_EQ(CURLE_OK, reply.code);
  EXPECT_EQ(200, reply.status);
  // Checked both through libcurl and in the raw header block, so a length of 0 or an unparsable
  // one would not pass.
  EXPECT_EQ(-1, reply.content_length);
  EXPECT_EQ(std::string::npos, reply.headers.find("Content-Length"));
  EXPECT_EQ(big_, Fetch(Url("files/sub/big.bin")).body);
}

TEST_F(ServiceTest, IgnoreRangeSendsTheWholeFile) {
  StartService({"--ignore-range"});
  Request request;
  request.range = "bytes=1000-";
  const Reply reply = Fetch(Url("files/sub/big.bin"), request);
  // Status 200 instead of 206 is the client's one sign that the body starts at byte 0. A client
  // that appended it to a partial file would corrupt the result.
  EXPECT_EQ(200, reply.status);
  EXPECT_EQ(big_, reply.body);
}

TEST_F(ServiceTest, SlowMsPausesBeforeEveryChunk) {
  // Four 64 KiB chunks with 400 ms before each cannot arrive within half a second; the bytes
  // that do arrive are the file's.
  StartService({"--slow-ms", "400"});
  Request hurried;
  // The first chunk is due at 400 ms and the second at 800 ms, so the client gives up with at most
  // one of the four.
  hurried.timeout_ms = 500;
  const Reply cut = Fetch(Url("files/sub/big.bin"), hurried);
  EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, cut.code);
  EXPECT_LT(cut.body.size(), kBigSize);
  EXPECT_EQ(big_.substr(0, cut.body.size()), cut.body);
  Request small;
  // Ten bytes fit in one chunk, so this waits once and finishes well within the default timeout.
  small.range = "bytes=0-9";
  EXPECT_EQ(big_.substr(0, 10), Fetch(Url("files/sub/big.bin"), small).body);
}

TEST_F(ServiceTest, StallAfterGoesSilentMidBody) {
  // The first GET stops after the given bytes and says nothing more until it is closed; the
  // next one is whole.
  StartService({"--stall-after", "70000", "--stall-ms", "1500"});
  Request hurried;
  // Shorter than the 1500 ms stall, so the client gives up first and the result is a timeout. In
  // the second half the stall is 200 ms against a 10 s limit, so the service closes first and the
  // result is a partial file.
  hurried.timeout_ms = 1000;
  const Reply waiting = Fetch(Url("files/sub/big.bin"), hurried);
  EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, waiting.code);
  EXPECT_EQ(big_.substr(0, 70000), waiting.body);
  const Reply whole = Fetch(Url("files/sub/big.bin"));
  EXPECT_EQ(CURLE_OK, whole.code);
  EXPECT_EQ(big_, whole.body);

  service_.Stop();
  StartService({"--stall-after", "70000", "--stall-ms", "200"});
  const Reply closed = Fetch(Url("files/sub/big.bin"));
  EXPECT_EQ(CURLE_PARTIAL_FILE, closed.code);
  EXPECT_EQ(big_.substr(0, 70000), closed.body);
}

TEST_F(ServiceTest, ExtraBodyRunsPastTheFileWithoutLength) {
  StartService({"--extra-body", "100000"});
  Request head;
  head.head = true;
  // HEAD still announces the true size, which gives a client something to hold the overlong body
  // against.
  EXPECT_EQ(static_cast<curl_off_t>(kBigSize),
            Fetch(Url("files/sub/big.bin"), head).content_length);
  const Reply reply = Fetch(Url("files/sub/big.bin"));
  // Without a length libcurl cannot tell that the body is too long, so the transfer counts as
  // complete with 297842 bytes. Noticing the excess is left to the caller.
  EXPECT_EQ(CURLE_OK, reply.code);
  EXPECT_EQ(-1, reply.content_length);
  EXPECT_TRUE(big_ + std::string(100000, '#') == reply.body);

  service_.Stop();
  // Slowed, so that the test holds a few chunks rather than all loopback can carry.
  StartService({"--endless-body", "--slow-ms", "100"});
  Request hurried;
  // At 100 ms per chunk the four chunks of the file take about 400 ms, leaving more than half the
  // time for bytes past its end.
  hurried.timeout_ms = 1000;
  const Reply endless = Fetch(Url("files/sub/big.bin"), hurried);
  EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, endless.code);
  EXPECT_GT(endless.body.size(), kBigSize);
  EXPECT_EQ(big_, endless.body.substr(0, kBigSize));
}

TEST_F(ServiceTest, StatusAnswersFileRequests) {
  struct Case {
    std::vector<std::string> args;
    long head_status;
    long get_status;
  } cases[] = {
      {{"--status", "404"}, 404, 404},
      {{"--status", "503"}, 503, 503},
      {{"--status", "404", "--status-head-ok"}, 200, 404},
  };
  for (const Case& c : cases) {
    // Reads args[1], so each case needs at least a flag and its value.
    SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " head ok" : ""));
    StartService(c.args);
    Request head;
    head.head = true;
    const Reply head_reply = Fetch(Url("files/sub/big.bin"), head);
    EXPECT_EQ(c.head_status, head_reply.status);
    if (c.head_status == 200) {
      EXPECT_EQ(static_cast<curl_off_t>(kBigSize), head_reply.content_length);
    }
    EXPECT_EQ(c.get_status, Fetch(Url("files/sub/big.bin")).status);
    // The update list and the endpoints are not files.
    EXPECT_EQ(200, Fetch(Url("update.xml")).status);
    EXPECT_EQ(200, Fetch(Url(kUpgrade), SignedRequest(Signed())).status);
    // The next case starts service_ again with other arguments, so this one has to be stopped
    // first.
    service_.Stop();
  }
}

TEST_F(ServiceTest, VersionAndListStatusAnswerWithErrors) {
  StartService({"--version-status", "500", "--list-status", "404"});
  const Reply version = Fetch(Url(kUpgrade), SignedRequest(Signed()));
  EXPECT_EQ(CURLE_OK, version.code);
  EXPECT_EQ(500, version.status);
  // The error status still carries a JSON body in the usual form, so a client may parse it before
  // looking at the status.
  const Json::Value doc = ParseJson(version.body);
  EXPECT_FALSE(doc["success"].asBool());
  EXPECT_FALSE(doc.isMember("retData"));
  EXPECT_EQ(404, Fetch(Url("update.xml")).status);
  // --version-status leaves the channel endpoint alone, and --list-status leaves the files alone.
  EXPECT_EQ(200, Fetch(Url(kChannelPackage), SignedRequest(Signed())).status);
  EXPECT_EQ(big_, Fetch(Url("files/sub/big.bin")).body);
}

// ---- the list's signature file ----

// What a document would have had rewritten: the placeholder, a NUL, a byte that is no UTF-8.
const char kSignatureBytes[] = "{\"payload\":\"@SERVICE@\"}\0\x80";
// Built with an explicit length, because the plain constructor would stop at the embedded NUL. The
// minus one drops the literal's own terminator, leaving 25 bytes: 23 of text, the NUL and 0x80.
const std::string kSignature(kSignatureBytes, sizeof kSignatureBytes - 1);

TEST_F(ServiceTest, SignatureFileIsServedBesideTheListByteForByte) {
  WriteFile(release_.Join("update.xml.sig"), kSignature);
  StartService();
  const Reply sig = Fetch(Url("update.xml.sig"));
  EXPECT_EQ(200, sig.status);
  EXPECT_EQ(kSignature, sig.body);
  Request head;
  head.head = true;
  EXPECT_EQ(static_cast<curl_off_t>(kSignature.size()),
            Fetch(Url("update.xml.sig"), head).content_length);
  // The list beside it is still a document.
  EXPECT_NE(std::string::npos, Fetch(Url("update.xml")).body.find(Url("files/sub/big.bin")));
  // The service does not invent a signature: without the file on disk the path is a 404.
  EXPECT_EQ(404, Fetch(Url("other.xml.sig")).status);
}

TEST_F(ServiceTest, ListFaultsLeaveTheSignatureFileAlone) {
  WriteFile(release_.Join("update.xml.sig"), kSignature);
  // --list-served 1 lets the first request for the list succeed before the 503 begins. The
  // signature is fetched before and after that point.
  StartService({"--list-status", "503", "--list-served", "1"});
  // Asking for the signature file does not count as asking for the list.
  EXPECT_EQ(kSignature, Fetch(Url("update.xml.sig")).body);
  EXPECT_EQ(200, Fetch(Url("update.xml")).status);
  EXPECT_EQ(503, Fetch(Url("update.xml")).status);
  const Reply sig = Fetch(Url("update.xml.sig"));
  EXPECT_EQ(200, sig.status);
  EXPECT_EQ(kSignature, sig.body);
}

TEST_F(ServiceTest, SignatureFlagsReplaceOrWithholdEverySignatureFile) {
  WriteFile(release_.Join("update.xml.sig"), kSignature);
  WriteFile(release_.Join("files/update.xml.sig"), kSignature);
  // This name does not end in .xml.sig, and it is served as an ordinary file even under
  // --no-signature.
  WriteFile(release_.Join("older.sig"), "older envelope\n");
  struct Case {
    std::vector<std::string> args;
    long status;
    std::string body;
  };
  const Case kCases[] = {
      {{"--signature", release_.Join("older.sig")}, 200, "older envelope\n"},
      {{"--no-signature"}, 404, "not found\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    // A local process for each case, so service_ stays unstarted and URLs are built from this
    // object's base instead of Url().
    ServiceProcess service;
    ASSERT_TRUE(service.Start(release_.path(), c.args));
    // Beside the list, in a subfolder, and where no signature file lies.
    for (const char* path : {"update.xml.sig", "files/update.xml.sig", "missing.xml.sig"}) {
      // With --signature even missing.xml.sig is answered with 200, though no such file exists.
      // With --no-signature the two files that do exist are hidden.
      const Reply sig = Fetch(service.http_base() + path);
      EXPECT_EQ(c.status, sig.status) << path;
      EXPECT_EQ(c.body, sig.body) << path;
    }
    const Reply list = Fetch(service.http_base() + "update.xml");
    EXPECT_EQ(200, list.status);
    EXPECT_NE(std::string::npos, list.body.find("<List>"));
    // Other files are untouched.
    EXPECT_EQ("older envelope\n", Fetch(service.http_base() + "older.sig").body);
  }
}

// ---- request log ----

TEST_F(ServiceTest, RequestLogRecordsEveryRequestWithItsHeaders) {
  const std::string log = release_.Join("requests.log");
  StartService({"--request-log", log});
  Signed sign;
  Request request = SignedRequest(sign);
  request.headers.push_back("X-Spaced: a  b ");
  // The query must be logged as sent, with %20 still encoded and the path split off before the
  // question mark.
  Fetch(Url(std::string(kUpgrade) + "?channel=360_4tarn&x=%20y"), request);
  Request head;
  head.head = true;
  Fetch(Url("files/sub/big.bin"), head);

  std::vector<Json::Value> lines;
  // Read while the service is still running, so an entry has to be on disk by the time the client
  // has its reply.
  std::istringstream text(ReadFile(log));
  for (std::string line; std::getline(text, line);) lines.push_back(ParseJson(line));
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("GET", lines[0]["method"].asString());
  EXPECT_EQ("/qx-version/version/upgrade", lines[0]["path"].asString());
  EXPECT_EQ("channel=360_4tarn&x=%20y", lines[0]["query"].asString());
  EXPECT_EQ("http", lines[0]["scheme"].asString());
  // Sets make the comparison independent of header order, but a header logged twice would collapse
  // into one. Name and value are joined with a bare colon, the form Signed::Lines() uses.
  std::set<std::string> got;
  for (const Json::Value& pair : lines[0]["headers"]) {
    got.insert(pair[0].asString() + ":" + pair[1].asString());
  }
  std::set<std::string> expected(request.headers.begin(), request.headers.end());
  expected.erase("X-Spaced: a  b ");
  expected.insert("X-Spaced:a  b");  // the value as received, without the blanks around it
  // Host and Accept are added by libcurl. It sends no User-Agent unless one is set, so none is
  // expected.
  expected.insert("Host:127.0.0.1:" + std::to_string(service_.http_port()));
  expected.insert("Accept:*/*");
  EXPECT_EQ(expected, got);
  EXPECT_EQ("HEAD", lines[1]["method"].asString());
  EXPECT_EQ("/files/sub/big.bin", lines[1]["path"].asString());
}

// ---- TLS ----

TEST_F(ServiceTest, HttpsWithATestCa) {
  // A separate folder keeps the key and certificates out of the release being served.
  TempDir pki;
  vela_test::TestCa ca;
  ASSERT_TRUE(ca.Create(pki.path()));
  StartService({"--tls-cert", ca.cert_pem, "--tls-key", ca.key_pem});
  ASSERT_GT(service_.https_port(), 0);
  Request trusted = SignedRequest(Signed());
  trusted.ca_file = ca.ca_pem;
  const Reply reply = Fetch(service_.https_base() + kUpgrade, trusted);
  ASSERT_EQ(CURLE_OK, reply.code);
  // The placeholder follows the scheme of the request: over TLS the answer names the https base,
  // though the same release is also served over http.
  EXPECT_EQ(service_.https_base() + "update.xml",
            ParseJson(reply.body)["retData"]["metaXml"].asString());
  Request file;
  file.ca_file = ca.ca_pem;
  file.range = "bytes=10-19";
  EXPECT_EQ(big_.substr(10, 10), Fetch(service_.https_base() + "files/sub/big.bin", file).body);
  // By host name too, and not without the CA.
  EXPECT_EQ(
      CURLE_OK,
      Fetch("https://localhost:" + std::to_string(service_.https_port()) + "/update.xml", file)
          .code);
  Request untrusted;  // the system's roots only
  // Accepts any failure, since the point is that verification fails, not which code reports it.
  EXPECT_NE(CURLE_OK, Fetch(service_.https_base() + "update.xml", untrusted).code);
  // Plain HTTP still answers beside it.
  EXPECT_EQ(200, Fetch(Url("update.xml")).status);
}

TEST_F(ServiceTest, StopClosesThePorts) {
  StartService();
  // Saved first, because after Stop the object reports port 0.
  const int port = service_.http_port();
  service_.Stop();
  EXPECT_EQ(0, service_.http_port());
  EXPECT_EQ(CURLE_COULDNT_CONNECT,
            Fetch("http://127.0.0.1:" + std::to_string(port) + "/update.xml").code);
}

// A stand-in started right after another stopped takes its port, connections it served
// included (SO_REUSEADDR stays on).
TEST_F(ServiceTest, StoppedPortIsFreeForTheNextStandIn) {
  StartService();
  const std::string port = std::to_string(service_.http_port());
  // This request leaves a finished connection on the port. Such a connection can linger in
  // TIME_WAIT, and without SO_REUSEADDR the bind of the next process could then fail.
  ASSERT_EQ(200, Fetch(Url("update.xml")).status);
  service_.Stop();
  StartService({"--port", port});
  EXPECT_EQ(port, std::to_string(service_.http_port()));
  EXPECT_EQ(200, Fetch(Url("update.xml")).status);
}

// A port something listens on is refused: two stand-ins sharing a port would each answer part
// of the requests, each from its own release.
TEST_F(ServiceTest, PortInUseIsRefused) {
  TempDir pki;
  vela_test::TestCa ca;
  ASSERT_TRUE(ca.Create(pki.path()));
  // Holds both an HTTP and an HTTPS port, so that each can be contested below.
  StartService({"--tls-cert", ca.cert_pem, "--tls-key", ca.key_pem});
  const std::string http = std::to_string(service_.http_port());
  const std::string https = std::to_string(service_.https_port());
  // Covers both spellings of the option. The TLS case names no HTTP port, so the TLS port is the
  // one that clashes.
  struct Case {
    std::vector<std::string> args;
    std::string port;
  } cases[] = {
      {{"--port", http}, http},
      {{"--port=" + http}, http},
      {{"--tls-cert", ca.cert_pem, "--tls-key", ca.key_pem, "--tls-port", https}, https},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Runs the program directly, since the exit status and the exact message are both checked.
    std::vector<std::string> argv = {VELA_BIN_DIR "/vela-service", "--release", release_.path()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string output;
    EXPECT_EQ(2, vela_test::RunProcessCapture(argv, output)) << output;
    EXPECT_EQ("vela-service: port " + c.port + " is already in use\n", output);
  }
  // The failed attempts must leave the running service undisturbed.
  EXPECT_EQ(200, Fetch(Url("update.xml")).status);
}

// ---- nginx ----

TEST_F(ServiceTest, NginxServesTheSameFiles) {
  NginxProcess nginx;
  // Runs on the same release folder as the service tests, so the expected lengths, ranges and
  // statuses can be compared with theirs.
  ASSERT_TRUE(nginx.Start(release_.path()));
  Request head;
  head.head = true;
  const Reply length = Fetch(nginx.base() + "files/sub/big.bin", head);
  EXPECT_EQ(200, length.status);
  EXPECT_EQ(static_cast<curl_off_t>(kBigSize), length.content_length);
  EXPECT_EQ(big_, Fetch(nginx.base() + "files/sub/big.bin").body);
  Request range;
  range.range = "bytes=100-199";
  const Reply part = Fetch(nginx.base() + "files/sub/big.bin", range);
  EXPECT_EQ(206, part.status);
  EXPECT_EQ(big_.substr(100, 100), part.body);
  // The first position past the end, 197842, which gives 416 here just as it does in
  // GetAndRangesSendTheRightBytes.
  range.range = "bytes=" + std::to_string(kBigSize) + "-";
  EXPECT_EQ(416, Fetch(nginx.base() + "files/sub/big.bin", range).status);
  EXPECT_EQ(404, Fetch(nginx.base() + "files/missing.bin").status);
  const int port = nginx.port();
  // The refused connection below requires that the listening socket is already closed when Stop
  // returns.
  nginx.Stop();
  EXPECT_EQ(CURLE_COULDNT_CONNECT,
            Fetch("http://127.0.0.1:" + std::to_string(port) + "/update.xml").code);
}

}  // namespace
