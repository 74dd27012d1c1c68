// The downloader against servers that misbehave: a stall ends the transfer and keeps what came,
// a body past the listed length is refused, a partial file that cannot be continued is started
// again, the length query has a time limit, and only http and https are fetched.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kd_common/curl/curl_downloader_new.h"
#include "kd_common/text.h"
#include "support/curl_environment.h"
#include "support/engine_fixture.h"
#include "support/servers.h"

namespace {

namespace fs = std::filesystem;
using kd_common::CurlDownloader;
using vela_test::FileExists;
using vela_test::ReadFile;
using vela_test::WriteFile;

// Bytes that differ at every offset modulo 251, so a shifted block shows.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

int64_t PartSize(const std::string& part) {
  std::error_code ec;
  const auto size = fs::file_size(part, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

// A release with one file, served by the stand-in with the faults a test asks for, and a
// downloader whose limits are short enough for a test.
class DownloadBoundsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vela_test::EnableTestLog(); }

  static constexpr size_t kSize = 1024 * 1024 + 77;
  // Far longer than the shortened limits: a stall that outlasts them is not ended by the server.
  static constexpr const char* kLongStallMs = "30000";

  DownloadBoundsTest() : file_(Pattern(kSize)) {
    WriteFile(release_.Join("files/big.bin"), file_);
    CurlDownloader::Limits limits;
    limits.length_query_seconds = 2;
    limits.stall_seconds = 2;
    downloader_.set_limits(limits);
  }
  void Start(const std::vector<std::string>& faults) {
    ASSERT_TRUE(service_.Start(release_.path(), faults));
  }
  std::string Url() const { return service_.http_base() + "files/big.bin"; }
  std::string target() const { return downloads_.Join("big.bin"); }
  std::string part() const { return target() + ".part"; }
  int Download(int64_t max_bytes = -1, void* user = nullptr,
               kd_common::DownloadProgressFn progress = nullptr) {
    return downloader_.DownloadFile(Url(), kd_common::ansi_to_wide(target()), user, progress,
                                    max_bytes);
  }

  const std::string file_;
  vela_test::TempDir release_;
  vela_test::TempDir downloads_;
  vela_test::ServiceProcess service_;
  CurlDownloader downloader_;
};

// What the partial file held while the transfer still waited at the stall point.
struct StallWatch {
  std::string part;
  int64_t stall_at;
  int64_t held_while_waiting = -1;
};

void WatchStall(void* user, int64_t, int64_t now, int64_t) {
  StallWatch* watch = static_cast<StallWatch*>(user);
  if (now == watch->stall_at) {
    watch->held_while_waiting = std::max(watch->held_while_waiting, PartSize(watch->part));
  }
}

TEST_F(DownloadBoundsTest, StallEndsTheTransferAndKeepsWhatCame) {
  const int64_t kSent = 300000;
  Start({"--stall-after", std::to_string(kSent), "--stall-ms", kLongStallMs});
  const int timeouts = vela_test::CountLogLines("error:28:");
  StallWatch watch{part(), kSent};
  EXPECT_EQ(Download(kSize, &watch, WatchStall), CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(vela_test::CountLogLines("error:28:"), timeouts + 1);
  EXPECT_FALSE(FileExists(target()));
  EXPECT_TRUE(ReadFile(part()) == file_.substr(0, kSent));
  // The bytes were in the file while the transfer still waited, not only once it ended.
  EXPECT_EQ(watch.held_while_waiting, kSent);

  // The next attempt continues from there.
  ASSERT_EQ(Download(kSize), 0);
  EXPECT_EQ(downloader_.resume_byte(), kSent);
  EXPECT_TRUE(ReadFile(target()) == file_);
  EXPECT_FALSE(FileExists(part()));
}

TEST_F(DownloadBoundsTest, SlowButLiveTransferTakesAsLongAsItNeeds) {
  // Four chunks a second apart: longer in all than the stall limit, never still for as long.
  const std::string small = file_.substr(0, 4 * 65536);
  WriteFile(release_.Join("files/big.bin"), small);
  CurlDownloader::Limits limits;
  limits.stall_seconds = 3;
  downloader_.set_limits(limits);
  Start({"--slow-ms", "1000"});
  ASSERT_EQ(Download(static_cast<int64_t>(small.size())), 0);
  EXPECT_TRUE(ReadFile(target()) == small);
}

struct OverlongCase {
  const char* name;
  std::vector<std::string> faults;
  int64_t listed;    // the length the list gives; the served file has kSize bytes
  size_t kept_part;  // bytes of the file in the partial file beforehand
};

TEST_F(DownloadBoundsTest, BodyPastTheListedLengthFailsAndLeavesNoPartialFile) {
  const OverlongCase cases[] = {
      {"body runs on past the file", {"--extra-body", std::to_string(8 << 20)}, kSize, 0},
      {"body without end", {"--endless-body"}, kSize, 0},
      {"file longer than listed", {}, kSize - 1, 0},
      {"resumed file longer than listed", {}, kSize - 1000, 5000},
  };
  for (const OverlongCase& c : cases) {
    SCOPED_TRACE(c.name);
    service_.Stop();
    Start(c.faults);
    WriteFile(target(), "installed");
    if (c.kept_part > 0) WriteFile(part(), file_.substr(0, c.kept_part));
    EXPECT_EQ(Download(c.listed), CURLE_FILESIZE_EXCEEDED);
    EXPECT_FALSE(FileExists(part()));
    EXPECT_TRUE(ReadFile(target()) == "installed");
  }
  // At exactly the listed length it is an ordinary download.
  ASSERT_EQ(Download(kSize), 0);
  EXPECT_TRUE(ReadFile(target()) == file_);
}

TEST_F(DownloadBoundsTest, PartialFileThatCannotBeContinuedStartsAgain) {
  Start({});
  const struct {
    const char* name;
    std::string part;
    int64_t listed;
  } cases[] = {
      {"whole file", file_, kSize},
      {"longer than the file", file_ + "tail", -1},
      {"longer than listed", file_ + "tail", kSize},
      {"wrong bytes, whole length", std::string(kSize, 'w'), kSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(part(), c.part);
    ASSERT_EQ(Download(c.listed), 0);
    EXPECT_EQ(downloader_.resume_byte(), 0);
    EXPECT_TRUE(ReadFile(target()) == file_);
    EXPECT_FALSE(FileExists(part()));
  }
}

TEST_F(DownloadBoundsTest, ServerIgnoringTheRangeIsNoFileTooLong) {
  // The whole file instead of its rest: libcurl's "cannot resume", which the caller meets by
  // starting over, not the failure of a body longer than listed.
  Start({"--ignore-range"});
  WriteFile(part(), file_.substr(0, 1000));
  EXPECT_EQ(Download(kSize), CURLE_RANGE_ERROR);
  EXPECT_FALSE(FileExists(target()));
}

// How many GETs the stand-in's request log holds, and how many of them asked for a range.
struct GetCount {
  int all = 0;
  int ranged = 0;
};
GetCount CountGets(const std::string& request_log) {
  GetCount count;
  std::istringstream lines(ReadFile(request_log));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"method\":\"GET\"") == std::string::npos) continue;
    ++count.all;
    if (line.find("[\"Range\",") != std::string::npos) ++count.ranged;
  }
  return count;
}

// Servers that announce no length: a HEAD answer without Content-Length (GET still has one),
// and generated answers (chunked GET, HEAD without a length).
const char* const kWithoutLength[] = {"--no-content-length", "--chunked"};

TEST_F(DownloadBoundsTest, AnswerWithoutLengthIsFetchedWithinTheListedLength) {
  const struct {
    int64_t listed;
    int result;
  } cases[] = {{kSize, CURLE_OK}, {kSize + 1000, CURLE_OK}, {kSize - 1, CURLE_FILESIZE_EXCEEDED}};
  for (const char* fault : kWithoutLength) {
    service_.Stop();
    Start({fault});
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(fault) + ", listed " + std::to_string(c.listed));
      fs::remove(target());
      EXPECT_EQ(Download(c.listed), c.result);
      EXPECT_LT(downloader_.file_length(), 0.0);
      EXPECT_EQ(FileExists(target()) && ReadFile(target()) == file_, c.result == CURLE_OK);
      EXPECT_FALSE(FileExists(part()));
    }
    // Without a bound such an answer could be endless: it is not fetched.
    fs::remove(target());
    EXPECT_EQ(Download(), CurlDownloader::kNotStarted);
    EXPECT_FALSE(FileExists(target()));
  }
}

// Without an announced length, a partial file as long as the file or longer is found out by the
// server's 416: it is dropped and the file fetched once from its start. A shorter one resumes.
TEST_F(DownloadBoundsTest, RangeRefusedWithoutAnnouncedLengthStartsAgainOnce) {
  const struct {
    const char* name;
    std::string part;
    int ranged_gets;  // then one more GET from the start when it was refused
    bool refused;
  } cases[] = {
      {"as long as the file", file_, 1, true},
      {"longer than the file", file_ + "tail", 1, true},
      {"the beginning", file_.substr(0, 1000), 1, false},
  };
  const std::string log = downloads_.Join("requests.jsonl");
  for (const char* fault : kWithoutLength) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(fault) + ", " + c.name);
      service_.Stop();
      fs::remove(log);
      Start({fault, "--request-log", log});
      fs::remove(target());
      WriteFile(part(), c.part);
      const int refusals = vela_test::CountLogLinesAt("WARN", "refused (HTTP 416)");
      ASSERT_EQ(Download(kSize + 5000), CURLE_OK);
      EXPECT_TRUE(ReadFile(target()) == file_);
      EXPECT_FALSE(FileExists(part()));
      const GetCount gets = CountGets(log);
      EXPECT_EQ(gets.ranged, c.ranged_gets);
      EXPECT_EQ(gets.all, c.ranged_gets + (c.refused ? 1 : 0));
      EXPECT_EQ(vela_test::CountLogLinesAt("WARN", "refused (HTTP 416)"),
                refusals + (c.refused ? 1 : 0));
    }
  }
}

TEST_F(DownloadBoundsTest, ServerThatRefusesEveryRequestIsAskedTwiceAtMost) {
  const std::string log = downloads_.Join("requests.jsonl");
  Start({"--status", "416", "--status-head-ok", "--request-log", log});
  WriteFile(part(), file_.substr(0, 1000));
  const int errors = vela_test::CountLogLinesAt("ERROR", "HTTP error code:416");
  EXPECT_EQ(Download(kSize), CURLE_HTTP_RETURNED_ERROR);
  EXPECT_EQ(CountGets(log).all, 2);
  EXPECT_EQ(vela_test::CountLogLinesAt("ERROR", "HTTP error code:416"), errors + 1);
  EXPECT_FALSE(FileExists(target()));
}

// An answer that is not the file fails with its status at ERROR, whatever else the transfer met,
// and none of its body reaches the partial file. Redirects are not followed.
TEST_F(DownloadBoundsTest, AnswerThatIsNotTheFileLogsItsStatus) {
  const std::string elsewhere = "http://127.0.0.1:1/elsewhere/big.bin";
  const struct {
    const char* name;
    std::vector<std::string> faults;
    int64_t listed;
    std::string line;  // at ERROR, once
    int result = CURLE_HTTP_RETURNED_ERROR;
  } cases[] = {
      {"404 with a body longer than listed", {"--status", "404", "--status-head-ok"}, 5,
       "HTTP error code:404"},
      {"404 for both requests", {"--status", "404"}, kSize, "HTTP error code:404"},
      {"redirect of the GET", {"--status", "302", "--location", elsewhere, "--status-head-ok"},
       kSize, "HTTP error code:302, Location[" + elsewhere + "]"},
      {"redirect of both requests", {"--status", "302", "--location", elsewhere}, kSize,
       "HTTP error code:302, Location[" + elsewhere + "]"},
      // Without a bound the GET does not follow: the length query names the cause.
      {"redirect, no bound", {"--status", "302", "--location", elsewhere}, -1,
       "HTTP error code:302, Location[" + elsewhere + "]", CurlDownloader::kNotStarted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.Stop();
    Start(c.faults);
    fs::remove(part());
    const int before = vela_test::CountLogLinesAt("ERROR", c.line);
    EXPECT_EQ(Download(c.listed), c.result);
    EXPECT_EQ(vela_test::CountLogLinesAt("ERROR", c.line), before + 1);
    EXPECT_FALSE(FileExists(target()));
    EXPECT_LE(PartSize(part()), 0);
  }
}

// A server that takes every request and never answers it. Each connection ends when the client
// leaves, or after kSilence, so that a client without a time limit fails instead of hanging.
class SilentServer {
 public:
  static constexpr auto kSilence = std::chrono::seconds(10);

  SilentServer()
      : acceptor_(io_, boost::asio::ip::tcp::endpoint(
                           boost::asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~SilentServer() {
    stopping_ = true;
    // Closing the acceptor does not wake a blocked accept; a connection of our own does.
    boost::system::error_code ignored;
    boost::asio::ip::tcp::socket waker(io_);
    waker.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/big.bin";
  }

 private:
  void Serve() {
    while (!stopping_) {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      std::string request;
      boost::asio::read_until(socket, boost::asio::dynamic_buffer(request), "\r\n\r\n", ec);
      socket.non_blocking(true, ec);
      const auto end = std::chrono::steady_clock::now() + kSilence;
      while (!stopping_ && std::chrono::steady_clock::now() < end) {
        char byte;
        socket.read_some(boost::asio::buffer(&byte, 1), ec);
        if (ec != boost::asio::error::would_block) break;  // the client left
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

TEST_F(DownloadBoundsTest, LengthQueryHasATimeLimit) {
  SilentServer server;
  const int timeouts = vela_test::CountLogLines("error:28:");
  EXPECT_EQ(downloader_.GetDownloadFileLength(server.url()), -1.0);
  EXPECT_EQ(downloader_.DownloadFile(server.url(), kd_common::ansi_to_wide(target()), nullptr,
                                     nullptr, kSize),
            CurlDownloader::kNotStarted);
  EXPECT_EQ(vela_test::CountLogLines("error:28:"), timeouts + 2);
  EXPECT_FALSE(FileExists(target()));
}

TEST_F(DownloadBoundsTest, OnlyHttpAndHttpsAreFetched) {
  Start({});
  const std::string local = release_.Join("files/big.bin");
  for (const std::string& url :
       {"file://" + local, "FILE://" + local,
        "gopher://127.0.0.1:" + std::to_string(service_.http_port()) + "/files/big.bin"}) {
    SCOPED_TRACE(url);
    EXPECT_LT(downloader_.GetDownloadFileLength(url), 0.0);
    EXPECT_EQ(downloader_.DownloadFile(url, kd_common::ansi_to_wide(target()), nullptr, nullptr),
              CurlDownloader::kNotStarted);
    EXPECT_FALSE(FileExists(target()));
    EXPECT_FALSE(FileExists(part()));
  }
}

}  // namespace
