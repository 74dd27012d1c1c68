// The update worker against the service stand-in and nginx: downloads into update/, skips what
// is there already, stops at the first failure, installs files and packages, records the run.
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "kd_common/curl/service_environment.h"
#include "kd_common/profile.h"
#include "kd_common/text.h"
#include "support/engine_fixture.h"
#include "support/temp_dir.h"

namespace vela_test {
namespace {

using kd_common::ansi_to_wide;
using Names = std::vector<std::string>;
using Codes = std::vector<int32_t>;

constexpr int32_t kRunning = LauncherCoreWrapper::PROGRESS_RUNNING;
constexpr int32_t kFailed = LauncherCoreWrapper::PROGRESS_FAILED;
constexpr int32_t kDone = LauncherCoreWrapper::PROGRESS_DONE;

// A key that is absent comes back as "<missing>", so a test can tell a value the run left
// unwritten from one it wrote as "0" or as empty text.
std::string ProfileValue(const std::string& file, const wchar_t* section, const wchar_t* key) {
  return kd_common::wide_to_utf8(kd_common::profile_read_string(ansi_to_wide(file), section, key,
                                                                L"<missing>", 1024));
}

// The progress codes without the download reports in between.
Codes Milestones(const Codes& codes) {
  // The first code is kept even when it is kRunning, later kRunning codes are dropped. Codes
  // {kRunning, kRunning, kRunning, kDone} become {kRunning, kDone}, so a test need not know how
  // many download reports came in between.
  Codes out;
  for (size_t i = 0; i < codes.size(); ++i)
    if (codes[i] != kRunning || i == 0) out.push_back(codes[i]);
  return out;
}

// What the window would show at each report: the host adds the finished files' bytes.
struct Report {
  // Holds the code as reported; total and done are bytes of the whole update, not of the file the
  // report was about.
  int32_t code;
  int64_t total;
  int64_t done;
};

// Keeps a snapshot of the byte counters with each progress report and then hands the report on to
// TestEngine, so Codes() and Count() go on working as with the plain engine. It also opens the
// connection count and the stall limit to tests; both are set between Init and RunUpdate.
class RecordingEngine : public TestEngine {
 public:
  void OnProgress(int32_t code, int64_t file_total, int64_t file_done, int64_t speed) override {
    {
      // The lock covers the append alone and is released before the base class is called, so the
      // base handler does not run while reports_lock_ is held.
      std::lock_guard<std::mutex> hold(reports_lock_);
      // The callback's file_done belongs to one file. Adding done_bytes_ gives the overall figure:
      // with 5000 bytes finished and 200 bytes of the current file, done is 5200.
      reports_.push_back({code, total_bytes_, done_bytes_ + file_done});
    }
    TestEngine::OnProgress(code, file_total, file_done, speed);
  }
  std::vector<Report> Reports() {
    // The copy is made under the lock, so a caller can walk the result while further reports are
    // still being added.
    std::lock_guard<std::mutex> hold(reports_lock_);
    return reports_;
  }
  void SetConnections(int32_t connections) { connections_ = connections; }
  void SetStallLimit(long seconds) {
    // The current limits are read first and one field is changed, so the downloader's other limits
    // stay as they were.
    kd_common::CurlDownloader::Limits limits = downloader_.limits();
    limits.stall_seconds = seconds;
    downloader_.set_limits(limits);
  }

 private:
  // Guards reports_, which OnProgress fills and Reports() copies; the two may be called from
  // different threads.
  std::mutex reports_lock_;
  std::vector<Report> reports_;
};

// A release of product files (two folder levels, a script) and external components.
struct Release {
  // The keys are relative paths used three times over: below the published source folder, below
  // the installation and below update/. The values are the new contents, which InstallOldVersion
  // must differ from so that an update has something to do.
  std::map<std::string, std::string> product = {
      {"velagc.exe", "client v2"},
      {"data/level1/level2/deep.dat", std::string(300000, 'd')},
      {"data/readme.txt", "readme v2"},
      {"bin/run.sh", "#!/bin/sh\necho v2\n"},
      {"bin/added.sh", "#!/bin/sh\necho new in v2\n"},
  };
  // These are installed below third_party() instead of the product folder, but their downloads
  // share update/ with the product files, for example update/cef/locales/zh-CN.pak.
  std::map<std::string, std::string> third = {
      {"cef/libcef.so", std::string(100000, 'c')},
      {"cef/locales/zh-CN.pak", "pak v2"},
  };
};

// Common ground for the worker tests. A test publishes a release or writes update.xml by hand,
// starts the service, optionally lays down old files, calls Init on an engine and then RunUpdate.
// A hand-written list needs StartService first, because its entries carry service_.http_base();
// PublishRelease without a base URL does not.
class UpdateWorkerTest : public ::testing::Test {
 protected:
  std::string request_log() const { return inst_.root() + "/requests.log"; }
  // Counts occurrences of a piece of text in the raw request log, so the caller decides how narrow
  // the match is: with "GET" in front of the path, length queries by HEAD are left out; with the
  // path alone they count too.
  int FileRequests(const std::string& part) const {
    const std::string log = ReadFile(request_log());
    int count = 0;
    for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++count;
    return count;
  }

  // Publishes release_ with the base URL given (the stand-in's placeholder by default).
  void PublishRelease(const std::string& base = "") {
    // Scripts are published as 0755 and other files as 0644, so that the modes found after an
    // install from the package can be checked against the release.
    for (const auto& f : release_.product)
      WriteFile(inst_.root() + "/src/product/" + f.first, f.second,
                f.first.find(".sh") != std::string::npos ? 0755 : 0644);
    for (const auto& f : release_.third) WriteFile(inst_.root() + "/src/third/" + f.first, f.second);
    std::vector<std::string> args = {"--product", inst_.root() + "/src/product", "--third-party",
                                     inst_.root() + "/src/third", "--release-version", "1820"};
    if (!base.empty()) args.insert(args.end(), {"--base-url", base});
    ASSERT_TRUE(Publish(inst_.release(), args));
  }
  void StartService(std::vector<std::string> args = {}) {
    // The log path is the same for each start within a test. HaltingFaultTest restarts the service
    // and relies on the second run's requests following the first run's in that log.
    args.insert(args.end(), {"--request-log", request_log()});
    ASSERT_TRUE(service_.Start(inst_.release(), args));
    // Both the settings and list_url_ depend on the base URL of the service just started, so they
    // are set again after each start. A test that wants another list URL must assign it after this
    // call.
    inst_.UseService(service_.http_base());
    list_url_ = service_.http_base() + "update.xml";
  }
  // Every file of the release but bin/added.sh, in an older version; bin/run.sh is 0700.
  void InstallOldVersion() {
    // bin/added.sh is left out so that an update has to create one file that has no older version,
    // beside those it replaces.
    for (const auto& f : release_.product)
      if (f.first != "bin/added.sh") WriteFile(inst_.Path(f.first), "old " + f.first);
    // Overwrites what the loop wrote for this file. The mode 0700 differs from the release's 0755,
    // which shows whether a replaced file kept its own mode or took the new one.
    WriteFile(inst_.Path("bin/run.sh"), "old run.sh", 0700);
    for (const auto& f : release_.third) WriteFile(inst_.third_party() + "/" + f.first, "old");
  }
  // Runs StartUpdate and waits for the worker; false when no worker was started.
  bool RunUpdate(TestEngine& engine) {
    engine.SetListUrl(list_url_);
    // The result says whether a worker ran, not whether the update succeeded: a failed download
    // still gives true. Tests read the outcome from the progress codes.
    if (!engine.StartUpdate()) return false;
    engine.WaitForWorker();
    return true;
  }
  void ExpectReleaseInstalled() {
    // Digests are compared in place of contents, so a mismatch in the 300000 byte file prints two
    // short strings and the file's name.
    for (const auto& f : release_.product)
      EXPECT_EQ(Md5Hex(ReadFile(inst_.Path(f.first))), Md5Hex(f.second)) << f.first;
    for (const auto& f : release_.third)
      EXPECT_EQ(Md5Hex(ReadFile(inst_.third_party() + "/" + f.first)), Md5Hex(f.second))
          << f.first;
    // The mode of bin/run.sh is not checked here because it depends on the case: 0755 after a
    // first install, 0700 when an existing file was replaced.
    EXPECT_EQ(FileMode(inst_.Path("data/readme.txt")), 0644);
    EXPECT_EQ(FileMode(inst_.Path("bin/added.sh")), 0755);
  }

  // Members are destroyed in reverse order, so service_ goes before inst_, whose release folder it
  // serves.
  Installation inst_;
  ServiceProcess service_;
  Release release_;
  // RunUpdate gives this to the engine. StartService sets it; the nginx test, which does not call
  // StartService, sets it itself.
  std::string list_url_;
};

// With nothing installed, the run takes the two packages instead of single files, which the zip
// files left in update/ show. Afterwards the byte counters must agree and the install flag must be
// set.
TEST_F(UpdateWorkerTest, FirstInstallUnpacksBothPackages) {
  PublishRelease();
  StartService();
  TestEngine engine;
  ASSERT_TRUE(engine.Init(inst_));
  ASSERT_TRUE(RunUpdate(engine));
  EXPECT_EQ(Milestones(engine.Codes()), (Codes{kRunning, kDone}));
  EXPECT_GT(engine.Count(kRunning), 2);  // download progress came through
  ExpectReleaseInstalled();
  EXPECT_EQ(FileMode(inst_.Path("bin/run.sh")), 0755);  // the mode the archive keeps
  EXPECT_TRUE(FileExists(inst_.Path("update/product.zip")));
  EXPECT_TRUE(FileExists(inst_.Path("update/third_party.zip")));
  EXPECT_EQ(engine.done_bytes(), engine.total_bytes());
  EXPECT_EQ(ProfileValue(inst_.config_ini(), L"Install", L"flag"), "1");
  // SetGray was not called, so both values are recorded as 0; the next test sets it to 1 and finds
  // 1 in both.
  EXPECT_EQ(ProfileValue(inst_.config_ini(), L"AutoUpdate", L"GrayState"), "0");
  EXPECT_EQ(ProfileValue(inst_.config_ini(), L"AutoUpdate", L"GrayUpdate"), "0");
}

// With older files in place the run fetches single files instead of the packages. It replaces the
// old ones, adds bin/added.sh and leaves copies of the downloads under update/.
TEST_F(UpdateWorkerTest, UpdateCopiesSingleFilesIntoTheirFolders) {
  PublishRelease();
  StartService();
  InstallOldVersion();
  TestEngine engine;
  ASSERT_TRUE(engine.Init(inst_));
  engine.SetGray(1);
  ASSERT_TRUE(RunUpdate(engine));
  EXPECT_EQ(Milestones(engine.Codes()), (Codes{kRunning, kDone}));
  ExpectReleaseInstalled();
  EXPECT_EQ(FileMode(inst_.Path("bin/run.sh")), 0700);  // a replaced file keeps its mode
  // Downloads keep their folders below update/.
  EXPECT_EQ(Md5Hex(ReadFile(inst_.Path("update/data/level1/level2/deep.dat"))),
            Md5Hex(release_.product["data/level1/level2/deep.dat"]));
  EXPECT_EQ(ReadFile(inst_.Path("update/cef/locales/zh-CN.pak")), "pak v2");
  EXPECT_FALSE(FileExists(inst_.Path("update/product.zip")));
  EXPECT_EQ(ProfileValue(inst_.config_ini(), L"AutoUpdate", L"GrayState"), "1");
  EXPECT_EQ(ProfileValue(inst_.config_ini(), L"AutoUpdate", L"GrayUpdate"), "1");
  // A second run finds everything current.
  TestEngine again;
  ASSERT_TRUE(again.Init(inst_));
  // No file differs from the list any more, so StartUpdate returns false and no worker runs.
  EXPECT_FALSE(RunUpdate(again));
}

TEST_F(UpdateWorkerTest, EntriesAlreadyDownloadedAreNotFetchedAgain) {
  PublishRelease();
  StartService();
  InstallOldVersion();
  // This text equals the release's content and so matches the listed digest; the text for
  // velagc.exe on the next line does not, and that file has to be fetched again.
  WriteFile(inst_.Path("update/data/readme.txt"), "readme v2");           // right digest
  WriteFile(inst_.Path("update/velagc.exe"), "a broken earlier download");  // wrong digest
  TestEngine engine;
  ASSERT_TRUE(engine.Init(inst_));
  ASSERT_TRUE(RunUpdate(engine));
  EXPECT_EQ(engine.Count(kDone), 1);
  // The pattern includes the method, so it is the download itself that must be absent; a HEAD
  // request for the file would not be counted.
  EXPECT_EQ(FileRequests("\"GET\",\"path\":\"/files/product/data/readme.txt\""), 0);
  EXPECT_EQ(FileRequests("\"GET\",\"path\":\"/files/product/velagc.exe\""), 1);
  // What an earlier run fetched counts as done: progress reaches the total.
  EXPECT_EQ(engine.done_bytes(), engine.total_bytes());
  ExpectReleaseInstalled();
}

TEST_F(UpdateWorkerTest, EverythingDownloadedAlreadyIsInstalledWithoutRequests) {
  PublishRelease();
  StartService();
  InstallOldVersion();
  // Product files and components go into the same folder under their relative names, just where a
  // download would have put them.
  for (const auto& f : release_.product) WriteFile(inst_.Path("update/" + f.first), f.second);
  for (const auto& f : release_.third) WriteFile(inst_.Path("update/" + f.first), f.second);
  TestEngine engine;
  ASSERT_TRUE(engine.Init(inst_));
  ASSERT_TRUE(RunUpdate(engine));
  EXPECT_EQ(Milestones(engine.Codes()), (Codes{kRunning, kDone}));
  EXPECT_GT(engine.total_bytes(), 0);
  EXPECT_EQ(engine.done_bytes(), engine.total_bytes());
  // No method in the pattern: neither a HEAD nor a GET for a release file may appear. The request
  // for update.xml lies outside /files/ and is not counted.
  EXPECT_EQ(FileRequests("\"path\":\"/files/"), 0);
  ExpectReleaseInstalled();
}

TEST_F(UpdateWorkerTest, DownloadsFromNginx) {
  NginxProcess nginx;
  // nginx has to run before the release is published, since its base URL is written into the list.
  ASSERT_TRUE(nginx.Start(inst_.release()));
  PublishRelease(nginx.base());
  list_url_ = nginx.base() + "update.xml";
  InstallOldVersion();
  TestEngine engine;
  ASSERT_TRUE(engine.Init(inst_));
  ASSERT_TRUE(RunUpdate(engine));
  EXPECT_EQ(Milestones(engine.Codes()), (Codes{kRunning, kDone}));
  ExpectReleaseInstalled();
}

// A hand-written list of three files whose second cannot be fetched as listed.
class FailingDownloadTest : public UpdateWorkerTest,
                            public ::testing::WithParamInterface<const char*> {};

// The first file must be downloaded, the second must fail and the third must not be started. The
// parameter picks the fault: "missing" gives a 404, "digest" a file whose bytes do not match the
// list.
TEST_P(FailingDownloadTest, StopsAtTheFirstFailureWithOneReport) {
  StartService();
  for (const char* name : {"one.txt", "two.txt", "three.txt"})
    WriteFile(inst_.release() + "/files/" + name, std::string("content of ") + name);
  const std::string base = service_.http_base() + "files/";
  ListEntry two = EntryFor("two.txt", "content of two.txt", base);
  // The name stays two.txt and the URL alone changes, so the failure comes from the server's
  // answer and not from the entry's name.
  if (std::string(GetParam()) == "missing") two.url = base + "nowhere.txt";
  // The listed size stays right, 18 bytes for "content of two.txt", so the digest alone causes the
  // mismatch; this is why the expected message shows size[18] twice.
  if (std::string(GetParam()) == "digest") two.m = Md5Hex("something else");
  const std::vector<ListEntry> product = {EntryFor("one.txt", "content of one.txt", base), two,
                                          EntryFor("three.txt", "content of three.txt", base)};
  WriteFile(inst_.release() + "/update.xml", ListXml(nullptr, &product));
  WriteFile(inst_.Path("one.txt"), "old one");
  // Counted before the run and subtracted afterwards, so matching lines logged earlier do not
  // disturb the result.
  const int failures_before = CountLogLines("download file failed: ");
  // The cause at ERROR: the status the server gave, or both digests and sizes.
  const std::string cause =
      std::string(GetParam()) == "missing"
          ? "HTTP error code:404"
          : "md5 mismatch[" + inst_.Path("update/two.txt") + "]: expected md5[" + two.m +
                "] size[18], received md5[" + Md5Hex("content of two.txt") + "] size[18]";
  const int causes_before = CountLogLinesAt("ERROR", cause);
  // One file at a time, so that the file after the failed one is never started.
  RecordingEngine engine;
  ASSERT_TRUE(engine.Init(inst_, inst_.StartDocument(1820, "")));
  engine.SetConnections(1);
  ASSERT_TRUE(RunUpdate(engine));
  EXPECT_EQ(Milestones(engine.Codes()), (Codes{kRunning, kFailed}));
  EXPECT_EQ(ReadFile(inst_.Path("update/one.txt")), "content of one.txt");
  // A download with the wrong digest must not stay under its final name, where a later run would
  // look for finished files.
  EXPECT_FALSE(FileExists(inst_.Path("update/two.txt")));
  EXPECT_FALSE(FileExists(inst_.Path("update/three.txt")));
  EXPECT_EQ(ReadFile(inst_.Path("one.txt")), "old one");  // nothing installed
  EXPECT_EQ(ProfileValue(inst_.config_ini(), L"AutoUpdate", L"GrayState"), "<missing>");
  EXPECT_EQ(CountLogLines("download file failed: ") - failures_before, 1);
  EXPECT_EQ(CountLogLinesAt("ERROR", cause) - causes_before, 1);
}

INSTANTIATE_TEST_SUITE_P(Causes, FailingDownloadTest, ::testing::Values("missing", "digest"));

TEST_F(UpdateWorkerTest, PackageThatCannotBeUnpackedFailsTheRun) {
  StartService();
  // Starts with the signature of a zip entry but holds no usable archive. The list entry is built
  // from the same bytes, so the download passes its digest check and the run fails when the
  // package is unpacked.
  const std::string garbage = "PK\x03\x04 this is a damaged package";
  WriteFile(inst_.release() + "/packages/product.zip", garbage);
  const std::vector<ListEntry> zips = {
      EntryFor("product.zip", garbage, service_.http_base() + "packages/", "0")};
  WriteFile(inst_.release() + "/update.xml", ListXml(&zips, nullptr));
  const int failures_before = CountLogLines("unpack package failed: product.zip");
  TestEngine engine;
  ASSERT_TRUE(engine.Init(inst_));
  ASSERT_TRUE(RunUpdate(engine));
  EXPECT_EQ(Milestones(engine.Codes()), (Codes{kRunning, kFailed}));
  EXPECT_EQ(ProfileValue(inst_.config_ini(), L"Install", L"flag"), "<missing>");
  EXPECT_EQ(CountLogLines("unpack package failed: product.zip") - failures_before, 1);
}

// The package is listed with its own digest, so it arrives intact and it is the unpacking that
// must refuse it.
TEST_F(UpdateWorkerTest, OverlappingPackageFailsTheRunWithNothingInstalled) {
  StartService();
  const std::string package = CraftZip(CraftedZip::kSharedBytes);
  WriteFile(inst_.release() + "/packages/product.zip", package);
  const std::vector<ListEntry> zips = {
      EntryFor("product.zip", package, service_.http_base() + "packages/", "0")};
  WriteFile(inst_.release() + "/update.xml", ListXml(&zips, nullptr));
  TestEngine engine;
  ASSERT_TRUE(engine.Init(inst_));
  ASSERT_TRUE(RunUpdate(engine));
  EXPECT_EQ(Milestones(engine.Codes()), (Codes{kRunning, kFailed}));
  // None of these names may exist afterwards: a refused package must not leave a part of its files
  // in the installation.
  for (const char* name : {"first.txt", "a.txt", "b.txt"}) EXPECT_FALSE(FileExists(inst_.Path(name)));
  EXPECT_EQ(ProfileValue(inst_.config_ini(), L"Install", L"flag"), "<missing>");
}

// A partial file that an earlier attempt left is continued, not fetched again.
TEST_F(UpdateWorkerTest, PartialFileOfAnEarlierAttemptIsResumed) {
  StartService();
  std::string content(200000, '\0');
  // The bytes depend on their position, starting 0, 247, 238, so joining the two pieces at a wrong
  // place shows in the digest. A file of one repeated byte would hide that.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 5);
  WriteFile(inst_.release() + "/files/big.bin", content);
  const std::vector<ListEntry> product = {
      EntryFor("big.bin", content, service_.http_base() + "files/")};
  WriteFile(inst_.release() + "/update.xml", ListXml(nullptr, &product));
  // The partial file holds the first 80000 of 200000 bytes, all of them right, so the download can
  // go on at offset 80000.
  WriteFile(inst_.Path("update/big.bin.part"), content.substr(0, 80000));
  TestEngine engine;
  ASSERT_TRUE(engine.Init(inst_, inst_.StartDocument(1820, "")));
  ASSERT_TRUE(RunUpdate(engine));
  EXPECT_EQ(Milestones(engine.Codes()), (Codes{kRunning, kDone}));
  // Byte offsets in a Range header count from zero, so the first missing byte after 80000 bytes is
  // number 80000.
  EXPECT_EQ(FileRequests("[\"Range\",\"bytes=80000-\"]"), 1);
  EXPECT_EQ(Md5Hex(ReadFile(inst_.Path("big.bin"))), Md5Hex(content));
  EXPECT_FALSE(FileExists(inst_.Path("update/big.bin.part")));
}

// A partial file that cannot be continued does not fail every later run: the file is fetched
// once more from its first byte.
struct StalePartial {
  const char* what;
  // The text "@BEGINNING@" is a marker: the test puts the first 1000 bytes of the real content in
  // its place.
  std::string part;                   // what update/big.bin.part holds beforehand
  std::vector<std::string> service;   // the stand-in's fault flags
};

// GoogleTest finds this overload by the parameter's type and prints the case's name; without it
// the struct would be shown as raw bytes.
void PrintTo(const StalePartial& param, std::ostream* out) { *out << param.what; }

class StalePartialTest : public UpdateWorkerTest,
                         public ::testing::WithParamInterface<StalePartial> {};

// Each case starts from a .part file that cannot lead to a right result as it is, yet one run must
// end in kDone with the right content and no .part file left.
TEST_P(StalePartialTest, IsReplacedByAWholeDownload) {
  StartService(GetParam().service);
  // 33 characters of text and 50000 of filling make 50033 bytes. The 60000 byte partial file is
  // therefore longer than the listed file, while the other two are shorter and look as if they
  // could be continued.
  const std::string content = "the released content of big.bin, " + std::string(50000, 'r');
  WriteFile(inst_.release() + "/files/big.bin", content);
  const std::vector<ListEntry> product = {
      EntryFor("big.bin", content, service_.http_base() + "files/")};
  WriteFile(inst_.release() + "/update.xml", ListXml(nullptr, &product));
  // The server_without_ranges case needs a correct beginning, so that the ignored range is the
  // sole reason why the file cannot be continued.
  const std::string part = GetParam().part == "@BEGINNING@" ? content.substr(0, 1000)
                                                             : GetParam().part;
  WriteFile(inst_.Path("update/big.bin.part"), part);
  TestEngine engine;
  ASSERT_TRUE(engine.Init(inst_, inst_.StartDocument(1820, "")));
  ASSERT_TRUE(RunUpdate(engine));
  EXPECT_EQ(Milestones(engine.Codes()), (Codes{kRunning, kDone}));
  EXPECT_EQ(Md5Hex(ReadFile(inst_.Path("big.bin"))), Md5Hex(content));
  EXPECT_FALSE(FileExists(inst_.Path("update/big.bin.part")));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, StalePartialTest,
    ::testing::Values(
        StalePartial{"another_release", "the beginning of another release's file", {}},
        StalePartial{"server_without_ranges", "@BEGINNING@", {"--ignore-range"}},
        StalePartial{"longer_than_listed", std::string(60000, 'x'), {}}),
    [](const ::testing::TestParamInfo<StalePartial>& info) {
      // GoogleTest uses this as part of the test's name and accepts letters, digits and
      // underscores there, which a new case's name has to respect.
      return std::string(info.param.what);
    });

TEST_F(UpdateWorkerTest, FileThatCannotBeInstalledFailsTheRun) {
  PublishRelease();
  StartService();
  InstallOldVersion();
  // A file stands where the release needs a folder.
  std::remove(inst_.Path("data/level1/level2/deep.dat").c_str());
  // The folder can be removed because the line before emptied it: std::remove does not delete a
  // folder that still holds files.
  std::remove(inst_.Path("data/level1/level2").c_str());
  WriteFile(inst_.Path("data/level1/level2"), "a file, not a folder");
  const int failures_before = CountLogLines("CopyFile file failed: ");
  TestEngine engine;
  ASSERT_TRUE(engine.Init(inst_));
  ASSERT_TRUE(RunUpdate(engine));
  EXPECT_EQ(Milestones(engine.Codes()), (Codes{kRunning, kFailed}));
  EXPECT_EQ(CountLogLines("CopyFile file failed: ") - failures_before, 1);
  // The flag is checked along with the gray state: a run that fails while installing must record
  // neither.
  EXPECT_EQ(ProfileValue(inst_.config_ini(), L"Install", L"flag"), "<missing>");
  EXPECT_EQ(ProfileValue(inst_.config_ini(), L"AutoUpdate", L"GrayState"), "<missing>");
}

TEST_F(UpdateWorkerTest, SecondStartWaitsForTheRunningWorker) {
  PublishRelease();
  // The delay keeps the first worker busy, so the second start meets a run still in progress.
  StartService({"--slow-ms", "20"});
  TestEngine engine;
  ASSERT_TRUE(engine.Init(inst_));
  engine.SetListUrl(list_url_);
  // WaitForWorker is left out on purpose: the second StartUpdate has to do the waiting.
  ASSERT_TRUE(engine.StartUpdate());
  // The second start joins the first worker before it reads the list again: by then the
  // first run has completed, so there is nothing left to fetch, which completes the update.
  EXPECT_FALSE(engine.StartUpdate());
  // The first run gives kRunning and kDone; the second start adds one kDone without a worker.
  EXPECT_EQ(Milestones(engine.Codes()), (Codes{kRunning, kDone, kDone}));
  ExpectReleaseInstalled();
}

// Without a worker, StartUpdate still reports how the update ended: a list that cannot be
// fetched is a failed update, one that names nothing left to fetch a completed one.
TEST_F(UpdateWorkerTest, AStartWithoutWorkerReportsTheUpdatesEnd) {
  PublishRelease();
  struct Case {
    const char* what;
    std::vector<std::string> service;
    // When set, a complete update is run first, so that the engine under test finds nothing to
    // fetch.
    bool installed;
    Codes codes;
  };
  const Case cases[] = {
      {"list answers 404", {"--list-status", "404"}, false, Codes{kFailed}},
      {"list is no list", {}, false, Codes{kFailed}},
      {"nothing to fetch", {}, true, Codes{kDone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The service is restarted for each case because its fault flags are given at start.
    service_.Stop();
    StartService(c.service);
    // Has to follow StartService, which has just pointed list_url_ at update.xml.
    if (std::string(c.what) == "list is no list") list_url_ = service_.http_base() + "version.json";
    if (c.installed) {
      TestEngine installer;
      ASSERT_TRUE(installer.Init(inst_));
      ASSERT_TRUE(RunUpdate(installer));
    }
    TestEngine engine;
    ASSERT_TRUE(engine.Init(inst_));
    engine.SetListUrl(list_url_);
    EXPECT_FALSE(engine.StartUpdate());
    // The codes are compared unfiltered: exactly one report, with no kRunning before it.
    EXPECT_EQ(engine.Codes(), c.codes);
  }
}

// A download list that cannot fit in the free space of the installation's file system fails
// before its first transfer, with both figures in the log.
TEST_F(UpdateWorkerTest, ADownloadThatCannotFitFailsBeforeAnyTransfer) {
  PublishRelease();
  // The list claims a petabyte for each of its files.
  std::string list = ReadFile(inst_.release() + "/update.xml");
  // Replaces the text between the tags; 3 is the length of "<L>". For "<L>9</L>" at position 0 the
  // closing tag is at 4, so 4 - 0 - 3 = 1 character is replaced, here by 2 to the power of 50.
  for (size_t at = list.find("<L>"); at != std::string::npos; at = list.find("<L>", at + 3))
    list.replace(at + 3, list.find("</L>", at) - at - 3, "1125899906842624");
  WriteFile(inst_.release() + "/update.xml", list);
  StartService();
  InstallOldVersion();
  const int before = CountLogLines("not enough disk space for the update: ");
  TestEngine engine;
  ASSERT_TRUE(engine.Init(inst_));
  // A worker does start: the lack of space shows as kFailed from the run, not as a refused start.
  ASSERT_TRUE(RunUpdate(engine));
  EXPECT_EQ(Milestones(engine.Codes()), (Codes{kRunning, kFailed}));
  EXPECT_EQ(CountLogLines("not enough disk space for the update: ") - before, 1);
  // Not even a HEAD request for a file's length may have been sent.
  EXPECT_EQ(FileRequests("\"path\":\"/files/"), 0);
  EXPECT_EQ(ReadFile(inst_.Path("bin/run.sh")), "old run.sh");
}

TEST_F(UpdateWorkerTest, ResetWithoutWorkerOnlyClearsState) {
  TestEngine engine;
  ASSERT_TRUE(engine.Init(inst_));
  // Must return although no worker was ever started, and leave -1 as the code, which stands for no
  // report so far.
  engine.Reset();
  EXPECT_EQ(engine.last_progress_code(), -1);
  EXPECT_EQ(engine.total_bytes(), 0);
  EXPECT_TRUE(engine.update_items().empty());
}

// A hostile release: list names and package entries that try to leave the installation.
TEST_F(UpdateWorkerTest, HostileReleaseWritesNothingOutsideTheInstallation) {
  StartService();
  const std::string base = service_.http_base() + "files/";
  WriteFile(inst_.release() + "/files/evil.txt", "evil");
  WriteFile(inst_.release() + "/files/good.txt", "good");
  // Three entries point outside the installation: by "..", by an absolute path, and by backslashes
  // that go down one folder and up two. The fourth is harmless and must still be unpacked.
  ASSERT_TRUE(WriteZip(inst_.release() + "/packages/product.zip",
                       {{"../escaped.txt", "evil"},
                        {inst_.root() + "/absolute.txt", "evil"},
                        {"lib\\..\\..\\up.txt", "evil"},
                        {"inside.txt", "inside"}}));
  const std::string package = ReadFile(inst_.release() + "/packages/product.zip");
  const std::vector<ListEntry> zips = {
      EntryFor("product.zip", package, service_.http_base() + "packages/", "0")};
  std::vector<ListEntry> product = {EntryFor("good.txt", "good", base)};
  for (const char* name : {"../evil.txt", "..\\evil.txt", "a/../../evil.txt"}) {
    ListEntry e = EntryFor(name, "evil", base);
    // The URL names a file that the service does have, so a failed download cannot be the reason
    // why nothing is written; the entry's name has to be.
    e.url = base + "evil.txt";
    product.push_back(e);
  }
  ListEntry absolute = EntryFor(inst_.root() + "/evil.txt", "evil", base);
  absolute.url = base + "evil.txt";
  product.push_back(absolute);
  WriteFile(inst_.release() + "/update.xml", ListXml(&zips, &product));
  // Taken after the package and the list are written, so that the test's own files are part of the
  // expected state.
  const Names before = ListFilesBelow(inst_.root());
  TestEngine engine;
  ASSERT_TRUE(engine.Init(inst_, inst_.StartDocument(1820, "")));
  ASSERT_TRUE(RunUpdate(engine));
  // The refused names do not fail the run; the harmless file and package entry are installed and
  // the update completes.
  EXPECT_EQ(engine.Count(kDone), 1);
  // Without an external-component folder the run leaves the install flag alone.
  EXPECT_EQ(ProfileValue(inst_.config_ini(), L"Install", L"flag"), "<missing>");
  EXPECT_EQ(ProfileValue(inst_.config_ini(), L"AutoUpdate", L"GrayUpdate"), "0");
  EXPECT_EQ(ReadFile(inst_.Path("inside.txt")), "inside");
  EXPECT_EQ(ReadFile(inst_.Path("good.txt")), "good");
  // Outside inst/ only the request log has grown.
  Names outside;
  // rfind with position 0 tests for a prefix: "inst/good.txt" is skipped, while "evil.txt" beside
  // the folder would be kept and break the comparison.
  for (const std::string& name : ListFilesBelow(inst_.root()))
    if (name.rfind("inst/", 0) != 0) outside.push_back(name);
  Names expected;
  for (const std::string& name : before)
    if (name.rfind("inst/", 0) != 0) expected.push_back(name);
  // The log may not exist yet when the first listing is taken, so it is added when absent.
  if (std::find(expected.begin(), expected.end(), "requests.log") == expected.end())
    expected.push_back("requests.log");
  // The name just added may stand out of order, and comparing two vectors depends on the order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(outside, expected);
}

// --- Several files at once ---

class ManyFilesTest : public UpdateWorkerTest {
 protected:
  static constexpr int kFiles = 20;
  // Adding 100 keeps the names at one length, f100.bin to f119.bin, so none is the beginning of
  // another.
  static std::string Name(int i) { return "f" + std::to_string(100 + i) + ".bin"; }
  // Length and letter both change with the number: file 0 has 8 + 3000 = 3008 bytes of 'a' after
  // its name, file 19 has 8 + 3703 = 3711. Two files stored under each other's names would be
  // noticed.
  static std::string Content(int i) { return Name(i) + std::string(3000 + 37 * i, 'a' + i % 26); }
  // The release's files, each installed in an older version beforehand.
  void PublishFiles(const std::map<int, std::string>& contents = {}) {
    // The service must be running already, because the list written at the end contains its base
    // URL. The map replaces the standard content of single files, by number.
    for (int i = 0; i < kFiles; ++i) {
      const auto special = contents.find(i);
      const std::string content = special == contents.end() ? Content(i) : special->second;
      WriteFile(inst_.release() + "/files/" + Name(i), content);
      WriteFile(inst_.Path(Name(i)), "old " + Name(i));
    }
    ListFiles(contents);
  }
  // The list of those files as the running stand-in serves them.
  void ListFiles(const std::map<int, std::string>& contents = {}) {
    // Starting from an empty vector lets a test call this again after a restart; the entries then
    // get the new base URL and lose changes made to them before.
    entries_.clear();
    for (int i = 0; i < kFiles; ++i) {
      const auto special = contents.find(i);
      const std::string content = special == contents.end() ? Content(i) : special->second;
      entries_.push_back(EntryFor(Name(i), content, service_.http_base() + "files/"));
    }
    WriteList();
  }
  // Separate from ListFiles so that a test can alter entries_ first and then write the list with
  // its changes.
  void WriteList() { WriteFile(inst_.release() + "/update.xml", ListXml(nullptr, &entries_)); }
  // The file requests of the log, "HEAD f100.bin" and so on, in the order they came.
  Names FileRequestsInOrder() const {
    Names out;
    const std::string log = ReadFile(request_log());
    size_t line = 0;
    while (line < log.size()) {
      // find gives npos when the last line has no line break, and min turns that into the end of
      // the text, so the last line is read and the loop ends.
      const size_t end = std::min(log.find('\n', line), log.size());
      const std::string text = log.substr(line, end - line);
      line = end + 1;
      const size_t path = text.find("\"path\":\"/files/");
      if (path == std::string::npos) continue;
      // 15 is the length of the pattern up to and including "/files/". From
      // "path":"/files/f100.bin" the text up to the next quote is f100.bin.
      const size_t from = path + 15;
      const bool head = text.find("\"method\":\"HEAD\"") != std::string::npos;
      const std::string method = head ? "HEAD" : "GET";
      out.push_back(method + " " + text.substr(from, text.find('"', from) - from));
    }
    return out;
  }
  int Count(const Names& requests, const std::string& request) const {
    return static_cast<int>(std::count(requests.begin(), requests.end(), request));
  }
  void ExpectOldVersionsInPlace() {
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(ReadFile(inst_.Path(Name(i))), "old " + Name(i));
  }
  void ExpectNewVersionsInPlace(const std::map<int, std::string>& contents = {}) {
    for (int i = 0; i < kFiles; ++i) {
      const auto special = contents.find(i);
      EXPECT_EQ(Md5Hex(ReadFile(inst_.Path(Name(i)))),
                Md5Hex(special == contents.end() ? Content(i) : special->second))
          << Name(i);
    }
  }

  // Index i is the entry of Name(i), which lets a test spoil one file by its number.
  std::vector<ListEntry> entries_;
};

TEST_F(ManyFilesTest, SixConnectionsFetchEveryFileOnceWithProgressThatOnlyGrows) {
  // The delay stretches the transfers so that several overlap and their progress reports mix.
  StartService({"--slow-ms", "5"});
  PublishFiles();
  RecordingEngine engine;
  ASSERT_TRUE(engine.Init(inst_, inst_.StartDocument(1820, "")));
  engine.SetConnections(6);
  ASSERT_TRUE(RunUpdate(engine));
  EXPECT_EQ(Milestones(engine.Codes()), (Codes{kRunning, kDone}));
  EXPECT_EQ(engine.Count(kDone), 1);
  ExpectNewVersionsInPlace();
  const Names requests = FileRequestsInOrder();
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(Count(requests, "GET " + Name(i)), 1) << Name(i);
  const std::vector<Report> reports = engine.Reports();
  ASSERT_GT(reports.size(), 2u);
  int64_t last = 0;
  for (const Report& report : reports) {
    // The figures are checked for reports of progress and of the end; other codes are passed over.
    if (report.code != kRunning && report.code != kDone) continue;
    EXPECT_EQ(report.total, engine.total_bytes());
    // With six transfers at once the sum must not fall when one file finishes and another reports;
    // equal values are allowed.
    EXPECT_GE(report.done, last);
    EXPECT_LE(report.done, report.total);
    last = report.done;
  }
  EXPECT_EQ(reports.back().code, kDone);
  EXPECT_EQ(reports.back().done, engine.total_bytes());
}

// [Update] Connections=1 of the installation's settings: one file after the other, each its
// length query and then its download, in list order.
TEST_F(ManyFilesTest, OneConnectionFetchesInListOrder) {
  StartService();
  PublishFiles();
  // The arguments are evaluated before WriteFile runs, so the old settings are read before the
  // file is overwritten. They are kept because they came from StartService, which therefore has to
  // be called earlier.
  WriteFile(inst_.dir() + "/settings.ini",
            ReadFile(inst_.dir() + "/settings.ini") + "[Update]\nConnections=1\n");
  // The settings are held in one object for the process, so the changed file takes effect after it
  // is loaded again.
  kd_common::ServiceEnvironment::Instance().Load("0", kd_common::ansi_to_wide(inst_.exe()));
  ASSERT_EQ(kd_common::ServiceEnvironment::Instance().update_connections(), 1);
  TestEngine engine;
  ASSERT_TRUE(engine.Init(inst_, inst_.StartDocument(1820, "")));
  // The result is kept and checked after the settings are restored: an ASSERT at this place would
  // leave the test with Connections=1 still loaded for later tests.
  const bool ran = RunUpdate(engine);
  inst_.UseService(service_.http_base());  // the process-wide settings as other tests expect
  ASSERT_TRUE(ran);
  EXPECT_EQ(Milestones(engine.Codes()), (Codes{kRunning, kDone}));
  Names expected;
  for (int i = 0; i < kFiles; ++i)
    expected.insert(expected.end(), {"HEAD " + Name(i), "GET " + Name(i)});
  EXPECT_EQ(FileRequestsInOrder(), expected);
  ExpectNewVersionsInPlace();
}

// One file of twenty cannot be fetched: the run reports one failure and installs nothing, the
// other transfers stop, and what they fetched serves the next run, which fetches only the rest.
struct HaltingFault {
  const char* what;
  std::vector<std::string> service;  // the stand-in's fault flags on the first run
};

void PrintTo(const HaltingFault& param, std::ostream* out) { *out << param.what; }

class HaltingFaultTest : public ManyFilesTest,
                         public ::testing::WithParamInterface<HaltingFault> {
 protected:
  // File number 2, f102.bin, has files before and after it in the list, so the effect on both can
  // be seen.
  static constexpr int kFaulty = 2;
  // Has to equal the number given with --stall-after in the cases below; the length of the stalled
  // file and the checks on its .part file are derived from it.
  static constexpr int kStallAfter = 100000;  // as the stalled case's flag says
};

// The first run fails on one file, the second goes against a service without faults and a
// corrected list. The request log, split at the end of the first run, shows what the second one
// still had to fetch.
TEST_P(HaltingFaultTest, OneFailureNothingInstalledAndTheNextRunContinues) {
  const std::string what = GetParam().what;
  StartService(GetParam().service);
  // The stalled file is the only one long enough to stall.
  std::map<int, std::string> contents;
  // 300000 bytes, of which the service sends 100000 before it hangs. The other files have at most
  // 3711 bytes and stay below that limit.
  if (what == "stalled") contents[kFaulty] = std::string(3 * kStallAfter, 's');
  PublishFiles(contents);
  if (what == "missing") entries_[kFaulty].url = service_.http_base() + "files/nowhere.bin";
  // The list gives 100 bytes fewer than the server holds: 2982 instead of 3082 for this file.
  if (what == "longer") entries_[kFaulty].l = std::to_string(Content(kFaulty).size() - 100);
  WriteList();
  const int failures_before = CountLogLines("download file failed: ");
  RecordingEngine engine;
  ASSERT_TRUE(engine.Init(inst_, inst_.StartDocument(1820, "")));
  engine.SetConnections(6);
  // A short limit of two seconds lets the stalled transfer fail soon instead of holding up the
  // test.
  engine.SetStallLimit(2);
  ASSERT_TRUE(RunUpdate(engine));
  EXPECT_EQ(Milestones(engine.Codes()), (Codes{kRunning, kFailed}));
  EXPECT_EQ(engine.Codes().back(), kFailed);  // no progress after the failure
  EXPECT_EQ(CountLogLines("download file failed: ") - failures_before, 1);
  ExpectOldVersionsInPlace();
  EXPECT_EQ(ProfileValue(inst_.config_ini(), L"AutoUpdate", L"GrayState"), "<missing>");
  // Its size marks the place in the log where the second run's requests begin.
  const Names first = FileRequestsInOrder();
  if (what == "stalled") {
    // The files after the stalled one were fetched while it hung: one at a time, none would be.
    EXPECT_EQ(ReadFile(inst_.Path("update/" + Name(kFaulty) + ".part")),
              contents[kFaulty].substr(0, kStallAfter));
    // Either of two later files is enough, since which of them came through before the failure
    // depends on timing.
    EXPECT_GT(Count(first, "GET " + Name(kFiles - 1)) + Count(first, "GET " + Name(kFaulty + 1)),
              0);
  }
  // Collected before the second run, which would add to them. A file under its final name is a
  // finished download; an unfinished one still ends in .part.
  Names fetched_whole;
  for (int i = 0; i < kFiles; ++i)
    if (FileExists(inst_.Path("update/" + Name(i)))) fetched_whole.push_back(Name(i));

  service_.Stop();
  StartService();
  // Needed after the restart: it writes the new base URL and the right URL and length for the
  // faulty entry.
  ListFiles(contents);
  RecordingEngine again;
  ASSERT_TRUE(again.Init(inst_, inst_.StartDocument(1820, "")));
  again.SetConnections(6);
  ASSERT_TRUE(RunUpdate(again));
  EXPECT_EQ(Milestones(again.Codes()), (Codes{kRunning, kDone}));
  ExpectNewVersionsInPlace(contents);
  const Names all = FileRequestsInOrder();
  // The log goes on over the restart, so skipping the first run's requests leaves those of the
  // second.
  const Names second(all.begin() + static_cast<std::ptrdiff_t>(first.size()), all.end());
  for (const std::string& name : fetched_whole)
    EXPECT_EQ(Count(second, "GET " + name), 0) << name;
  if (what == "stalled") {
    // The 100000 bytes from the first run are kept and the download goes on behind them, asked for
    // once.
    EXPECT_EQ(FileRequests("[\"Range\",\"bytes=" + std::to_string(kStallAfter) + "-\"]"), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HaltingFaultTest,
    ::testing::Values(HaltingFault{"missing", {}},
                      HaltingFault{"stalled", {"--stall-after", "100000"}},
                      HaltingFault{"longer", {}}),
    [](const ::testing::TestParamInfo<HaltingFault>& info) {
      return std::string(info.param.what);
    });

// [Update] Connections is bounded: a value outside 1..16, or none, gives the default.
TEST(UpdateConnectionsSetting, OutOfRangeGivesTheDefault) {
  // nullptr writes no key, while "" writes the key without a value. "4x" must give 6 and not 4: a
  // number followed by other text does not count as a number.
  const std::pair<const char*, int> cases[] = {
      {nullptr, 6}, {"1", 1}, {"3", 3}, {"16", 16}, {"0", 6}, {"17", 6},
      {"-2", 6},    {"x", 6}, {"", 6},  {"100", 6}, {"4x", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first == nullptr ? "<no key>" : c.first);
    TempDir dir;
    const std::string value = c.first == nullptr ? "" : std::string("Connections=") + c.first;
    WriteFile(dir.Join("settings.ini"), "[Update]\n" + value + "\n");
    // A separate object, so the settings shared by the other tests stay untouched.
    kd_common::ServiceEnvironment environment = kd_common::ServiceEnvironment::CreateForTest();
    // The path serves to locate settings.ini in the same folder; no such program file is created
    // here.
    environment.Load("0", kd_common::ansi_to_wide(dir.Join("velalauncher.exe")));
    EXPECT_EQ(environment.update_connections(), c.second);
  }
}

}  // namespace
}  // namespace vela_test
