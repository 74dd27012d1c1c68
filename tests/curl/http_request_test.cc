/*
 * Exercises the HTTP GET helpers over real loopback connections: a one-shot capture server shows
 * the exact lines that were sent, and a separate service process covers signed headers, error
 * statuses, time limits and TLS. Calls of one form return the body size, with 0 for failure, and
 * the Result form returns a curl code, with 0 for success; on failure the caller's string must
 * stay as it was. The service settings are process-wide, so a test that sends a request first
 * builds a ScopedEnvironment, whose destructor loads the defaults again for the next test.
 */
#include "kd_common/curl/http_request.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kd_common/curl/curl_trust.h"
#include "kd_common/curl/service_environment.h"
#include "support/curl_environment.h"
#include "support/servers.h"

namespace {

using kd_common::ServiceEnvironment;

void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string ReadAll(const std::string& path) {
  // A file that cannot be opened reads as an empty string, which the trust test uses to skip its
  // check of the system roots.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Points the process-wide settings at a folder holding only the given settings.ini (if any),
// and back at an empty folder afterwards.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::string& settings_ini = std::string()) {
    if (!settings_ini.empty()) WriteFile(dir_.Join("settings.ini"), settings_ini);
    ServiceEnvironment::Instance().Load("0", Wide(dir_.Join("velalauncher.exe")));
  }
  // Loads the defaults instead of restoring the earlier settings, so the end of an inner scope
  // also resets an outer one. dir_ is removed only after this body has moved the settings off it.
  ~ScopedEnvironment() {
    vela_test::TempDir empty;
    ServiceEnvironment::Instance().Load("0", Wide(empty.Join("velalauncher.exe")));
  }

 private:
  vela_test::TempDir dir_;
};

// A one-shot HTTP server that keeps the raw bytes of the request it got.
class RawCaptureServer {
 public:
  // Port 0 lets the system pick a free port. The acceptor is already listening when the thread
  // starts, so a client may connect before Serve reaches accept.
  RawCaptureServer()
      : acceptor_(io_, boost::asio::ip::tcp::endpoint(
                           boost::asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawCaptureServer() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/capture";
  }
  // The request's lines up to the empty line, without their CR LF. Waits for the thread.
  std::vector<std::string> Lines() {
    // The join is also what makes request_ readable here, since Serve fills it on the other
    // thread. It waits until a connection has been served, so send the request first.
    if (thread_.joinable()) thread_.join();
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
      const size_t end = request_.find("\r\n", start);
      // An empty line ends the headers: in "A\r\nB\r\n\r\n" the finds at 1 and 4 give A and B,
      // then start and end are both 6. A request cut short stops at npos and loses its unfinished
      // line.
      if (end == std::string::npos || end == start) return lines;
      lines.push_back(request_.substr(start, end - start));
      start = end + 2;
    }
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  void Serve() {
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec) return;
    boost::asio::read_until(socket, boost::asio::dynamic_buffer(request_), "\r\n\r\n", ec);
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    boost::asio::write(socket, boost::asio::buffer(answer), ec);
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::string request_;
};

// What the helper sends when the caller adds nothing. Tests compare the whole list, so an extra
// line such as User-Agent or a different order fails them.
std::vector<std::string> BaselineLines(unsigned short port) {
  return {"GET /capture HTTP/1.1", "Host: 127.0.0.1:" + std::to_string(port), "Accept: */*"};
}

struct HeaderCase {
  const char* block;
  std::vector<std::string> sent;
};

// CR and LF both end a line, in any mix, and empty pieces are dropped: the case starting with LF
// CR gives three lines. Nothing is sorted or reformatted, so First:1 gains no blank after its
// colon.
const HeaderCase kHeaderCases[] = {
    {"First:1\r\n\r\nSecond: two words\r\n", {"First:1", "Second: two words"}},
    {"\r\n", {}},
    {"\r\n\r\n\r\n", {}},
    {"", {}},
    {"\n\rLf-Only:a\nCr-Only:b\rLast:c", {"Lf-Only:a", "Cr-Only:b", "Last:c"}},
    {"reqChannel:3\r\nappId:x\r\nZeta:z\r\nAlpha:a", {"reqChannel:3", "appId:x", "Zeta:z",
                                                       "Alpha:a"}},
};

TEST(HttpRequestHeaders, BlockIsSentLineByLineInOrder) {
  ScopedEnvironment env;
  for (const HeaderCase& c : kHeaderCases) {
    for (int variant = 0; variant < 2; ++variant) {
      // The server answers one connection, so each variant needs its own. The starting text in
      // body shows that a success replaces the string and does not append to it.
      RawCaptureServer server;
      std::string body = "unchanged";
      if (variant == 0) {
        EXPECT_EQ(kd_common::HttpGetWithHeaders(server.url(), c.block, body, 5), 2u);
      } else {
        EXPECT_EQ(kd_common::HttpGetWithHeadersResult(server.url(), c.block, "", body, 5), 0);
      }
      EXPECT_EQ(body, "ok");
      std::vector<std::string> expected = BaselineLines(server.port());
      expected.insert(expected.end(), c.sent.begin(), c.sent.end());
      EXPECT_EQ(server.Lines(), expected) << "block: " << c.block << " variant " << variant;
    }
  }
}

TEST(HttpRequestHeaders, PlainGetSendsNoExtraHeader) {
  ScopedEnvironment env;
  RawCaptureServer server;
  std::string body;
  EXPECT_EQ(kd_common::HttpGet(server.url(), body, 5), 2u);
  EXPECT_EQ(body, "ok");
  EXPECT_EQ(server.Lines(), BaselineLines(server.port()));
}

// A libcurl write callback: data has no terminating zero, size * count is its length, and
// returning a smaller number makes libcurl abort the transfer. user must point to a std::string.
size_t UpperCaseSink(char* data, size_t size, size_t count, void* user) {
  std::string* body = static_cast<std::string*>(user);
  for (size_t i = 0; i < size * count; ++i) {
    body->push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(data[i]))));
  }
  return size * count;
}

// The sink writes to a string through its user pointer, and that text must end up in body.
// Expecting OK and not oldOK shows that earlier text is dropped with a caller's sink too.
TEST(HttpRequestBody, CallerSinkFillsTheRequestsOwnString) {
  ScopedEnvironment env;
  RawCaptureServer server;
  std::string body = "old";
  EXPECT_EQ(kd_common::HttpGet(server.url(), body, 5, UpperCaseSink), 2u);
  EXPECT_EQ(body, "OK");
}

// A release folder for the service stand-in: the version document and one plain file.
class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(release_.Join("version.json"), kVersionDocument);
    WriteFile(release_.Join("files/note.txt"), "file body\n");
  }
  bool StartService(const std::vector<std::string>& args = {}) {
    return service_.Start(release_.path(), args);
  }
  std::string UpgradeUrl() const { return service_.http_base() + "qx-version/version/upgrade"; }

  static constexpr const char* kVersionDocument = "{\"code\":0,\"marker\":\"release-7\"}";
  // Members are destroyed in reverse order: the settings are reset first, then service_ goes, and
  // the folder it was started on goes last. Keep this order.
  vela_test::TempDir release_;
  vela_test::ServiceProcess service_;
  ScopedEnvironment env_;
};

// Returns the code member of a JSON body, or -1 when the body does not parse, is no object or has
// no integer code. isObject has to come first, since looking up a member in an array or a number
// is an error in JsonCpp.
int RefusalCode(const std::string& body) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors)) return -1;
  return root.isObject() && root["code"].isInt() ? root["code"].asInt() : -1;
}

TEST_F(StandInTest, ServiceAcceptsTheSignedHeaderOfEachProduct) {
  ASSERT_TRUE(StartService());
  for (const char* product : {"0", "1", "2"}) {
    // The made header has no final line break, so CR LF must come before a further line.
    const std::string header =
        ServiceEnvironment::Instance().MakeRequestHeader(product) + "\r\nversion:1.0.0\r\n";
    std::string body;
    EXPECT_EQ(kd_common::HttpGetWithHeadersResult(UpgradeUrl(), header, "", body, 5), 0);
    EXPECT_EQ(body, kVersionDocument) << "product " << product;
  }
}

TEST_F(StandInTest, ServiceRefusesWrongSignAndOldTimestamp) {
  ASSERT_TRUE(StartService());
  const std::string key = ServiceEnvironment::Instance().sign_key();
  const std::string credentials = std::string("reqChannel:3\r\nappId:") +
                                  ServiceEnvironment::Instance().GetAppId("0") + "\r\nbusiType:" +
                                  ServiceEnvironment::Instance().GetBusiType("0") + "\r\n";
  const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  // One day back, 86,400,000 ms. The sign sent with it is made for that same old time and is
  // correct, so only the age can cause the refusal.
  const long long old = now - 24LL * 3600 * 1000;
  std::string wrong_sign = kd_common::MakeSign(now, "3", key);
  // Swapping one digit for a different one keeps the sign well formed, so the refusal is about its
  // value and not about its length or alphabet.
  wrong_sign[0] = wrong_sign[0] == '0' ? '1' : '0';
  struct Case {
    std::string tail;
    bool accepted;
  };
  const Case cases[] = {
      {"timeStamp:" + std::to_string(now) + "\r\nsign:" + kd_common::MakeSign(now, "3", key),
       true},
      {"timeStamp:" + std::to_string(now) + "\r\nsign:" + wrong_sign, false},
      {"timeStamp:" + std::to_string(now) + "\r\nsign:" +
           kd_common::MakeSign(now, "3", "another key of thirty-two chars!"),
       false},
      {"timeStamp:" + std::to_string(old) + "\r\nsign:" + kd_common::MakeSign(old, "3", key),
       false},
  };
  for (const Case& c : cases) {
    std::string body;
    // A refusal still arrives as a body, so the size is above 0 in each case; acceptance shows
    // only in the content.
    ASSERT_GT(kd_common::HttpGetWithHeaders(UpgradeUrl(), credentials + c.tail, body, 5), 0u);
    if (c.accepted) {
      EXPECT_EQ(body, kVersionDocument);
    } else {
      EXPECT_NE(body, kVersionDocument);
      EXPECT_GT(RefusalCode(body), 0) << body;
    }
  }
}

// An HTTP error status counts as a completed transfer: both call forms report success and hand
// over the error body, so callers have to look at the body to notice it.
TEST_F(StandInTest, ErrorStatusBodiesAreSuccess) {
  ASSERT_TRUE(StartService({"--version-status", "500"}));
  const std::string header = ServiceEnvironment::Instance().MakeRequestHeader("0");
  std::string body;
  const size_t size = kd_common::HttpGetWithHeaders(UpgradeUrl(), header, body, 5);
  EXPECT_EQ(size, body.size());
  EXPECT_EQ(RefusalCode(body), 500) << body;
  std::string again;
  EXPECT_EQ(kd_common::HttpGetWithHeadersResult(UpgradeUrl(), header, "", again, 5), 0);
  EXPECT_EQ(again, body);
  // A missing file answers 404 with a body: success as well.
  std::string missing;
  EXPECT_GT(kd_common::HttpGet(service_.http_base() + "files/absent.bin", missing, 5), 0u);
  EXPECT_FALSE(missing.empty());
}

TEST_F(StandInTest, TransferTimeLimitFails) {
  ASSERT_TRUE(StartService({"--slow-ms", "1500"}));
  std::string body = "unchanged";
  // The limit of 1 is in seconds and runs out before the 1500 ms delay.
  EXPECT_EQ(kd_common::HttpGetWithHeadersResult(service_.http_base() + "files/note.txt", "", "",
                                                body, 1),
            CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(body, "unchanged");
}

TEST_F(StandInTest, HttpsNeedsTheTestCaThroughCaBundle) {
  vela_test::TempDir ca_dir;
  vela_test::TestCa ca;
  ASSERT_TRUE(ca.Create(ca_dir.path()));
  ASSERT_TRUE(StartService({"--tls-cert", ca.cert_pem, "--tls-key", ca.key_pem}));
  const std::string url = service_.https_base() + "files/note.txt";
  {
    std::string body = "unchanged";
    // With the default settings the test CA is unknown, so verification fails. HttpGet shows this
    // only as 0; the Result form names the cause.
    EXPECT_EQ(kd_common::HttpGet(url, body, 5), 0u);
    EXPECT_EQ(body, "unchanged");
    EXPECT_EQ(kd_common::HttpGetWithHeadersResult(url, "", "", body, 5),
              CURLE_PEER_FAILED_VERIFICATION);
  }
  {
    ScopedEnvironment trusting("[Service]\r\nCaBundle=" + ca.ca_pem + "\r\n");
    ASSERT_EQ(ServiceEnvironment::Instance().ca_bundle(), ca.ca_pem);
    std::string body;
    EXPECT_EQ(kd_common::HttpGet(url, body, 5), 10u);
    EXPECT_EQ(body, "file body\n");
  }
}

TEST(HttpRequestTrust, ExtraBundleIsAddedToTheSystemRoots) {
  vela_test::TempDir dir;
  const std::string extra = dir.Join("extra.pem");
  const std::string pem = "-----BEGIN CERTIFICATE-----\nTUlJQg==\n-----END CERTIFICATE-----\n";
  WriteFile(extra, pem);
  const std::string bundle = kd_common::combined_ca_bundle(extra);
  // Without this guard the subtraction below could wrap around and substr would throw.
  ASSERT_GE(bundle.size(), pem.size());
  EXPECT_EQ(bundle.substr(bundle.size() - pem.size()), pem);
  // The system roots come first; the extra file alone would mean they were dropped.
  const std::string system = ReadAll("/etc/ssl/certs/ca-certificates.crt");
  if (!system.empty()) {
    EXPECT_EQ(bundle.compare(0, system.size(), system), 0);
    EXPECT_GT(bundle.size(), pem.size());
  }
  // An extra file that is missing yields nothing at all, not the system roots alone.
  EXPECT_EQ(kd_common::combined_ca_bundle(dir.Join("absent.pem")), "");
}

TEST(HttpRequestFailures, UnreachableTargetsLeaveTheOutputAlone) {
  ScopedEnvironment env;
  const std::string refused = "http://127.0.0.1:" +
                              std::to_string(vela_test::FreeLoopbackPort()) + "/nothing";
  struct Case {
    std::string url;
    std::vector<int> codes;
  };
  // Names under .invalid are reserved and do not resolve. A slow resolver may use up the 5
  // seconds, so a timeout is accepted there too.
  const Case cases[] = {
      {"http://vela-launcher-test.invalid/qx-version/version/upgrade",
       {CURLE_COULDNT_RESOLVE_HOST, CURLE_OPERATION_TIMEDOUT}},
      {refused, {CURLE_COULDNT_CONNECT}},
  };
  // The public resolvers are only asked for when libcurl ignores them (no c-ares), so the test
  // never leaves the machine.
  std::vector<const char*> switches = {""};
  if (!curl_version_info(CURLVERSION_NOW)->ares) switches.push_back("1");
  for (const Case& c : cases) {
    for (const char* dns : switches) {
      std::string body = "unchanged";
      const int code = kd_common::HttpGetWithHeadersResult(c.url, "a:b", dns, body, 5);
      EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), code), c.codes.end())
          << c.url << " gave " << code;
      EXPECT_EQ(body, "unchanged");
      // The Result form takes the DNS switch as text, the other two take a flag: the empty string
      // has 0 as its first character and gives false, "1" gives true.
      EXPECT_EQ(kd_common::HttpGet(c.url, body, 5, nullptr, *dns != 0), 0u);
      EXPECT_EQ(kd_common::HttpGetWithHeaders(c.url, "a:b", body, 5, *dns != 0), 0u);
      EXPECT_EQ(body, "unchanged");
    }
  }
}

}  // namespace
