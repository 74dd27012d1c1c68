#include "kd_common/curl/curl_downloader_new.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kd_common/curl/service_environment.h"
#include "kd_common/other/other.h"
#include "support/servers.h"

namespace {

namespace fs = std::filesystem;
using kd_common::CurlDownloader;
using kd_common::ServiceEnvironment;

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as "", so a test that expects empty content checks Exists
  // as well.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Bytes that differ at every offset, so a misplaced block cannot go unnoticed.
std::string Pattern(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on every run. The top
    // byte is taken because the low bits of such a generator repeat with short periods.
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

// curl for the process, a clear-text log in a temp folder, and empty settings.
class DownloaderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    curl_global_init(CURL_GLOBAL_ALL);
    dir_ = std::make_unique<vela_test::TempDir>();
    // Settings are looked up in settings.ini beside this path, as the HTTPS test relies on; the
    // fresh folder has none, so no CaBundle is set. The executable itself is not created here.
    ServiceEnvironment::Instance().Load("0", Wide(dir_->Join("velalauncher.exe")));
    kd_common::other_helper::enable_file_log(true, Wide(dir_->Join("velalauncher.exe")));
  }
  void TearDown() override {
    dir_.reset();
    curl_global_cleanup();
  }
  // Dereferences dir_, so it may be called only between SetUp and TearDown.
  static std::string LogText() {
    std::string text;
    std::error_code ec;
    // With the error_code a missing pv_log folder yields an empty range instead of an exception,
    // so the text is "" before anything is logged.
    for (const auto& entry : fs::directory_iterator(fs::path(dir_->Join("pv_log")), ec)) {
      if (entry.is_regular_file()) text += ReadFile(entry.path().string());
    }
    return text;
  }

 private:
  static std::unique_ptr<vela_test::TempDir> dir_;
};
std::unique_ptr<vela_test::TempDir> DownloaderEnvironment::dir_;
::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new DownloaderEnvironment);

// What the log gained since construction.
class LogWatch {
 public:
  LogWatch() : start_(DownloaderEnvironment::LogText().size()) {}
  // substr throws when start_ lies past the end, so the log must not shrink while a watch is in
  // use.
  std::string Added() const { return DownloaderEnvironment::LogText().substr(start_); }

 private:
  size_t start_;
};

struct ProgressRecord {
  struct Call {
    int64_t total, now, speed;
  };
  std::vector<Call> calls;
  CurlDownloader* stop_target = nullptr;  // raise its stop flag at the first report
};

void RecordProgress(void* user, int64_t total, int64_t now, int64_t speed) {
  auto* record = static_cast<ProgressRecord*>(user);
  record->calls.push_back({total, now, speed});
  // Reports with now at 0 are passed over, so the stop comes once some bytes have arrived. The
  // flag is raised from inside the transfer's own callback.
  if (record->stop_target && now > 0) record->stop_target->Stop();
}

// Every report counts the resumed part: totals are the whole file, now never goes back.
void ExpectProgressOfWholeFile(const ProgressRecord& record, int64_t size, int64_t resumed) {
  ASSERT_FALSE(record.calls.empty());
  // Starting at the resumed offset also catches a first report that counts only new bytes: after
  // resuming at 1234567, a now of 1000 fails.
  int64_t last = resumed;
  for (const ProgressRecord::Call& call : record.calls) {
    EXPECT_EQ(call.total, size);
    EXPECT_GE(call.now, last);
    EXPECT_GE(call.speed, 0);
    last = call.now;
  }
  EXPECT_EQ(record.calls.back().now, size);
}

struct LoggedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  // Names are compared with case, the first match wins, and an absent header gives "" just like an
  // empty one.
  std::string Header(const std::string& name) const {
    for (const auto& h : headers) {
      if (h.first == name) return h.second;
    }
    return std::string();
  }
};

std::vector<LoggedRequest> ReadRequestLog(const std::string& path) {
  std::vector<LoggedRequest> requests;
  std::istringstream lines(ReadFile(path));
  std::string line;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  while (std::getline(lines, line)) {
    Json::Value root;
    std::string errors;
    // Lines that are not valid JSON are skipped, and a log that does not exist gives no requests,
    // so callers check the count before indexing.
    if (!reader->parse(line.data(), line.data() + line.size(), &root, &errors)) continue;
    LoggedRequest request{root["method"].asString(), root["path"].asString(), {}};
    for (const Json::Value& pair : root["headers"]) {
      request.headers.emplace_back(pair[0].asString(), pair[1].asString());
    }
    requests.push_back(request);
  }
  return requests;
}

enum class ServerKind { kStandIn, kNginx };

const char* KindText(ServerKind kind) { return kind == ServerKind::kNginx ? "Nginx" : "StandIn"; }
void PrintTo(ServerKind kind, std::ostream* out) { *out << KindText(kind); }
// Becomes part of the test name, where GoogleTest accepts only letters, digits and underscores;
// hence "StandIn" without a hyphen.
std::string KindName(const ::testing::TestParamInfo<ServerKind>& info) {
  return KindText(info.param);
}

bool NginxInstalled() { return fs::exists("/usr/sbin/nginx"); }

// A release folder with files under files/, served by the stand-in or by nginx, and a folder to
// download into.
class DownloadTest : public ::testing::Test {
 protected:
  // 3146245 bytes: past the offsets where tests cut (1048576) or resume (1234567), with a tail
  // that fills no whole mebibyte.
  static constexpr size_t kBigSize = 3 * 1024 * 1024 + 517;

  void SetUp() override {
    big_ = Pattern(kBigSize, 7);
    WriteFile(release_.Join("files/big.bin"), big_);
    WriteFile(release_.Join("files/small.txt"), "small file\n");
    WriteFile(release_.Join("files/empty.bin"), "");
  }

  bool StartStandIn(std::vector<std::string> args = {}) {
    args.push_back("--request-log");
    args.push_back(request_log());
    return service_.Start(release_.path(), args);
  }
  bool StartNginx() { return nginx_.Start(release_.path()); }
  std::string StandInUrl(const std::string& name) const {
    return service_.http_base() + "files/" + name;
  }
  std::string NginxUrl(const std::string& name) const {
    return nginx_.base() + "files/" + name;
  }
  std::string request_log() const { return downloads_.Join("requests.jsonl"); }
  std::string Target(const std::string& name) const { return downloads_.Join(name); }
  static bool Exists(const std::string& path) { return fs::exists(fs::path(path)); }

  vela_test::TempDir release_;
  vela_test::TempDir downloads_;
  vela_test::ServiceProcess service_;
  vela_test::NginxProcess nginx_;
  std::string big_;
};

class DownloadFromServerTest : public DownloadTest,
                               public ::testing::WithParamInterface<ServerKind> {
 protected:
  // Starts the server of the parameter; false means the test was skipped or failed.
  bool StartServer() {
    if (GetParam() == ServerKind::kNginx) {
      // A skip must be issued from the test body, since GTEST_SKIP returns only from the function
      // it stands in. Each test therefore checks for nginx itself before it asserts on this
      // result.
      if (!NginxInstalled()) return false;
      return StartNginx();
    }
    return StartStandIn();
  }
  std::string Url(const std::string& name) const {
    return GetParam() == ServerKind::kNginx ? NginxUrl(name) : StandInUrl(name);
  }
};

TEST_P(DownloadFromServerTest, FreshDownloadsReplaceExistingTargets) {
  if (GetParam() == ServerKind::kNginx && !NginxInstalled()) GTEST_SKIP() << "no nginx";
  ASSERT_TRUE(StartServer());
  const std::string target = Target("big.bin");
  WriteFile(target, "the old release of this file");
  CurlDownloader downloader;
  ProgressRecord record;
  ASSERT_EQ(downloader.DownloadFile(Url("big.bin"), Wide(target), &record, RecordProgress), 0);
  // Compared through a bool so that a mismatch does not print megabytes.
  EXPECT_TRUE(ReadFile(target) == big_);
  EXPECT_FALSE(Exists(target + ".part"));
  EXPECT_EQ(downloader.file_length(), static_cast<double>(kBigSize));
  EXPECT_EQ(downloader.resume_byte(), 0);
  ExpectProgressOfWholeFile(record, kBigSize, 0);

  // The same downloader fetches the next files, over whatever connection is left open.
  for (int round = 0; round < 3; ++round) {
    const std::string small = Target("small" + std::to_string(round) + ".txt");
    EXPECT_EQ(downloader.DownloadFile(Url("small.txt"), Wide(small), nullptr, nullptr), 0);
    EXPECT_EQ(ReadFile(small), "small file\n");
    EXPECT_EQ(downloader.file_length(), 11.0);
  }
}

TEST_P(DownloadFromServerTest, ResumesAHandMadePartialFile) {
  if (GetParam() == ServerKind::kNginx && !NginxInstalled()) GTEST_SKIP() << "no nginx";
  ASSERT_TRUE(StartServer());
  // Falls on no power-of-two block edge, so an offset rounded to a block would damage the file or
  // the reported resume_byte. 1911678 bytes are left to fetch.
  const size_t kHave = 1234567;
  const std::string target = Target("big.bin");
  WriteFile(target + ".part", big_.substr(0, kHave));
  LogWatch log;
  CurlDownloader downloader;
  ProgressRecord record;
  ASSERT_EQ(downloader.DownloadFile(Url("big.bin"), Wide(target), &record, RecordProgress), 0);
  EXPECT_TRUE(ReadFile(target) == big_);
  EXPECT_FALSE(Exists(target + ".part"));
  EXPECT_EQ(downloader.resume_byte(), static_cast<int64_t>(kHave));
  ExpectProgressOfWholeFile(record, kBigSize, kHave);
  EXPECT_NE(log.Added().find("resume_byte_ = 1234567"), std::string::npos) << log.Added();
}

TEST_P(DownloadFromServerTest, EmptyFileNeverReportsProgress) {
  if (GetParam() == ServerKind::kNginx && !NginxInstalled()) GTEST_SKIP() << "no nginx";
  ASSERT_TRUE(StartServer());
  const std::string target = Target("empty.bin");
  // The old content has to give way even though no body byte arrives to trigger a write.
  WriteFile(target, "stale");
  CurlDownloader downloader;
  ProgressRecord record;
  ASSERT_EQ(downloader.DownloadFile(Url("empty.bin"), Wide(target), &record, RecordProgress), 0);
  EXPECT_EQ(downloader.file_length(), 0.0);
  EXPECT_TRUE(Exists(target));
  EXPECT_EQ(ReadFile(target), "");
  EXPECT_TRUE(record.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, DownloadFromServerTest,
                         ::testing::Values(ServerKind::kStandIn, ServerKind::kNginx), KindName);

TEST_F(DownloadTest, ResumesAfterTheConnectionWasCut) {
  const int64_t kCut = 1048576;
  ASSERT_TRUE(StartStandIn({"--drop-after", std::to_string(kCut)}));
  const std::string target = Target("big.bin");
  CurlDownloader downloader;
  const int first = downloader.DownloadFile(StandInUrl("big.bin"), Wide(target), nullptr, nullptr);
  EXPECT_NE(first, 0);
  // The exact curl code is left open, but kNotStarted would mean that no transfer began.
  EXPECT_NE(first, CurlDownloader::kNotStarted);
  EXPECT_FALSE(Exists(target));
  // Fatal on mismatch, because the resume offset and the Range header below are built on this
  // size.
  ASSERT_EQ(fs::file_size(target + ".part"), static_cast<uintmax_t>(kCut));

  ProgressRecord record;
  ASSERT_EQ(downloader.DownloadFile(StandInUrl("big.bin"), Wide(target), &record, RecordProgress),
            0);
  EXPECT_TRUE(ReadFile(target) == big_);
  EXPECT_EQ(downloader.resume_byte(), kCut);
  ExpectProgressOfWholeFile(record, kBigSize, kCut);

  // HEAD, GET (cut), HEAD, GET from the offset.
  const std::vector<LoggedRequest> requests = ReadRequestLog(request_log());
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[1].method, "GET");
  // Header gives "" for an absent header: the first GET asked for the whole file.
  EXPECT_EQ(requests[1].Header("Range"), "");
  EXPECT_EQ(requests[2].method, "HEAD");
  EXPECT_EQ(requests[3].method, "GET");
  EXPECT_EQ(requests[3].Header("Range"), "bytes=1048576-");
}

TEST_F(DownloadTest, HttpErrorGives22AndAnEmptyPartialFile) {
  // HEAD still succeeds and gives the length, so it is the GET that fails with 404.
  ASSERT_TRUE(StartStandIn({"--status", "404", "--status-head-ok"}));
  const std::string target = Target("big.bin");
  LogWatch log;
  CurlDownloader downloader;
  EXPECT_EQ(downloader.DownloadFile(StandInUrl("big.bin"), Wide(target), nullptr, nullptr),
            CURLE_HTTP_RETURNED_ERROR);
  EXPECT_EQ(downloader.file_length(), static_cast<double>(kBigSize));
  EXPECT_FALSE(Exists(target));
  ASSERT_TRUE(Exists(target + ".part"));
  // The partial file was opened, but the body of the 404 answer must not end up in it, or a later
  // resume would continue from an error page.
  EXPECT_EQ(fs::file_size(target + ".part"), 0u);
  const std::string added = log.Added();
  EXPECT_NE(added.find("error:22:"), std::string::npos) << added;
  EXPECT_NE(added.find("HTTP error code:404"), std::string::npos) << added;
  EXPECT_NE(added.find("CurlDownloader::DownloadFile"), std::string::npos) << added;
}

TEST_F(DownloadTest, NoAnnouncedLengthNeverStarts) {
  ASSERT_TRUE(StartStandIn({"--no-content-length"}));
  const std::string target = Target("big.bin");
  LogWatch log;
  CurlDownloader downloader;
  EXPECT_EQ(downloader.GetDownloadFileLength(StandInUrl("big.bin")), -1.0);
  EXPECT_EQ(downloader.DownloadFile(StandInUrl("big.bin"), Wide(target), nullptr, nullptr),
            CurlDownloader::kNotStarted);
  EXPECT_LT(downloader.file_length(), 0.0);
  EXPECT_FALSE(Exists(target));
  EXPECT_FALSE(Exists(target + ".part"));
  EXPECT_NE(log.Added().find("getDownloadFileLength error"), std::string::npos);
  const std::vector<LoggedRequest> requests = ReadRequestLog(request_log());
  // One HEAD comes from GetDownloadFileLength and one from DownloadFile; without a length and
  // without a limit from the caller no GET follows.
  ASSERT_EQ(requests.size(), 2u);
  for (const LoggedRequest& request : requests) EXPECT_EQ(request.method, "HEAD");
}

TEST_F(DownloadTest, StopAbortsWith42AndLeavesTheTarget) {
  // Slows the body so that the stop lands in mid-transfer and the partial file stays shorter than
  // the whole.
  ASSERT_TRUE(StartStandIn({"--slow-ms", "5"}));
  const std::string target = Target("big.bin");
  WriteFile(target, "installed");
  LogWatch log;
  CurlDownloader downloader;
  ProgressRecord record;
  record.stop_target = &downloader;
  EXPECT_EQ(downloader.DownloadFile(StandInUrl("big.bin"), Wide(target), &record, RecordProgress),
            CURLE_ABORTED_BY_CALLBACK);
  EXPECT_EQ(ReadFile(target), "installed");
  ASSERT_TRUE(Exists(target + ".part"));
  EXPECT_LT(fs::file_size(target + ".part"), kBigSize);
  EXPECT_NE(log.Added().find("error:42:"), std::string::npos);

  // The flag is reset by the next download, which continues the partial file.
  record.stop_target = nullptr;
  // Read before the second download, since a finished one leaves no partial file.
  const int64_t kept = static_cast<int64_t>(fs::file_size(target + ".part"));
  EXPECT_EQ(downloader.DownloadFile(StandInUrl("big.bin"), Wide(target), nullptr, nullptr), 0);
  EXPECT_EQ(downloader.resume_byte(), kept);
  EXPECT_TRUE(ReadFile(target) == big_);
}

// The line of the log text that holds text, "" when none does.
std::string LineWith(const std::string& log, const std::string& text) {
  const size_t at = log.find(text);
  if (at == std::string::npos) return std::string();
  const size_t start = log.rfind('\n', at);
  const size_t end = log.find('\n', at);
  // In "a\nbcd\ne" a match on "c" has newlines at 1 and 5, giving substr(2, 3), "bcd". On the
  // first line start is npos and the unsigned end - start - 1 wraps to end, which is the right
  // length from 0.
  return log.substr(start == std::string::npos ? 0 : start + 1,
                    end == std::string::npos ? std::string::npos : end - start - 1);
}

TEST_F(DownloadTest, UnwritableFolderNeverStartsAndNamesThePartialFile) {
  ASSERT_TRUE(StartStandIn());
  // Target only joins the path; nothing creates missing-folder, so opening the partial file fails
  // although the server is ready to deliver.
  const std::string target = Target("missing-folder/big.bin");
  LogWatch log;
  CurlDownloader downloader;
  EXPECT_EQ(downloader.DownloadFile(StandInUrl("big.bin"), Wide(target), nullptr, nullptr),
            CurlDownloader::kNotStarted);
  EXPECT_FALSE(Exists(target + ".part"));
  // The system's reason (ENOENT) with the file it concerns, at ERROR.
  const std::string line = LineWith(log.Added(), "open file error[" + target + ".part]: ");
  EXPECT_NE(line.find(" (2)"), std::string::npos) << line;
  EXPECT_NE(line.find("[ERROR]"), std::string::npos) << log.Added();
}

TEST_F(DownloadTest, HttpsTrustsTheCaBundleBesidesTheSystemRoots) {
  vela_test::TempDir ca_dir;
  vela_test::TestCa ca;
  ASSERT_TRUE(ca.Create(ca_dir.path()));
  ASSERT_TRUE(StartStandIn({"--tls-cert", ca.cert_pem, "--tls-key", ca.key_pem}));
  const std::string url = service_.https_base() + "files/big.bin";
  const std::string target = Target("big.bin");
  CurlDownloader downloader;
  // The test CA is not among the system roots, so the length query already fails in the handshake.
  EXPECT_EQ(downloader.DownloadFile(url, Wide(target), nullptr, nullptr),
            CurlDownloader::kNotStarted);
  EXPECT_FALSE(Exists(target));

  vela_test::TempDir settings;
  WriteFile(settings.Join("settings.ini"), "[Service]\nCaBundle=" + ca.ca_pem + "\n");
  ServiceEnvironment::Instance().Load("0", Wide(settings.Join("velalauncher.exe")));
  // The downloader made before the change picks up the new bundle, so trust is read per download
  // and not at construction. The result is kept until the shared settings are restored to an empty
  // folder, because later tests use the same instance.
  const int trusted = downloader.DownloadFile(url, Wide(target), nullptr, nullptr);
  vela_test::TempDir plain;
  ServiceEnvironment::Instance().Load("0", Wide(plain.Join("velalauncher.exe")));
  EXPECT_EQ(trusted, 0);
  EXPECT_TRUE(ReadFile(target) == big_);
}

}  // namespace
