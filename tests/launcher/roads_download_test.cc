// Downloads of an update through the real launcher against servers that answer otherwise than
// a plain file server: a partial file left by an earlier run that the server refuses to
// continue, answers without a length, and answers that are not the file. The first two complete
// the update and start the client; the last fail it with the cause in the log at ERROR.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "window_fixture.h"

namespace vela_test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kLevelSize = 300000;

class DownloadRoad : public RoadTest {
 protected:
  // Lines of the launcher's log at level ("ERROR", " WARN") that hold text.
  int LogCountAt(const std::string& level, const std::string& text) const {
    std::istringstream lines(LogText());
    int count = 0;
    for (std::string line; std::getline(lines, line);)
      if (line.find("][" + level + "][") != std::string::npos &&
          line.find(text) != std::string::npos)
        ++count;
    return count;
  }
  // The update completed: the release is installed, no partial file is left, the client ran.
  void ExpectUpdateCompleted() {
    EXPECT_EQ(ReadFile(Inst("game.dat")), "game data 2");
    EXPECT_TRUE(ReadFile(Inst("data/level.dat")) == LevelData(kLevelSize)) << LogText();
    EXPECT_FALSE(fs::exists(Inst("update/data/level.dat.part")));
    const std::vector<ClientStart> starts = WaitForClientStarts(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(starts[0].valid);
    EXPECT_TRUE(Snapshots(kDialogClass).empty());
  }
  // Gives data/level.dat a listed length above its own, as a list may (its digest decides).
  void ListLevelLonger(size_t extra) {
    std::string list = ReadFile(Release("update.xml"));
    const std::string listed = "<L>" + std::to_string(kLevelSize) + "</L>";
    const size_t at = list.find(listed);
    ASSERT_NE(at, std::string::npos) << list;
    list.replace(at, listed.size(), "<L>" + std::to_string(kLevelSize + extra) + "</L>");
    WriteFile(Release("update.xml"), list);
  }
};

struct PartialCase {
  const char* what;
  std::string tail;  // what the partial file holds past the whole file
};

void PrintTo(const PartialCase& c, std::ostream* out) { *out << c.what; }

class LeftPartialRoad : public DownloadRoad, public ::testing::WithParamInterface<PartialCase> {};

// An earlier run left update/data/level.dat.part as long as the file or longer, and the server
// announces no length: the range from its end is refused (416), and the file comes whole.
TEST_P(LeftPartialRoad, IsFetchedAgainAndTheClientStarts) {
  PublishNextRelease(false, kLevelSize);
  ListLevelLonger(1000);
  WriteFile(Inst("update/data/level.dat.part"), LevelData(kLevelSize) + GetParam().tail);
  StartService({"--chunked"});

  EXPECT_EQ(RunLauncher(), 0);
  ExpectUpdateCompleted();
  EXPECT_EQ(LogCountAt(" WARN", "refused (HTTP 416)"), 1);
}

INSTANTIATE_TEST_SUITE_P(Parts, LeftPartialRoad,
                         ::testing::Values(PartialCase{"AsLongAsTheFile", ""},
                                           PartialCase{"LongerThanTheFile", "tail"}),
                         [](const ::testing::TestParamInfo<PartialCase>& info) {
                           return std::string(info.param.what);
                         });

class UnannouncedLengthRoad : public DownloadRoad,
                              public ::testing::WithParamInterface<const char*> {};

// HEAD without a length (or chunked answers): the files are fetched within their listed length.
TEST_P(UnannouncedLengthRoad, CompletesTheUpdate) {
  PublishNextRelease(false, kLevelSize);
  StartService({GetParam()});

  EXPECT_EQ(RunLauncher(), 0);
  ExpectUpdateCompleted();
  EXPECT_EQ(LogCount("getDownloadFileLength error"), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, UnannouncedLengthRoad,
                         ::testing::Values("--no-content-length", "--chunked"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param + 2) == "chunked" ? "Chunked"
                                                                           : "HeadWithoutLength";
                         });

struct StatusCase {
  const char* what;
  std::vector<std::string> service;
  std::string line;  // at ERROR
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.what; }

class FailedStatusRoad : public DownloadRoad, public ::testing::WithParamInterface<StatusCase> {};

// A file answered with an error page or a redirect fails the update; the log names the status
// (and where the redirect pointed), not what followed from it: the first file fetched, a.txt,
// is shorter than the page. The failure dialog answers cancel.
TEST_P(FailedStatusRoad, LogsTheStatusAtError) {
  PublishNextRelease(false, kLevelSize);
  WriteFile(temp_.Join("product/a.txt"), "2");
  ASSERT_TRUE(Publish(temp_.Join("release"),
                      {"--product", temp_.Join("product"), "--release-version", "1900",
                       "--silent"}));
  StartService(GetParam().service);

  EXPECT_EQ(RunLauncher(), 0);
  // Files fetched at once may each meet the status before the first failure halts them; the
  // update reports one failure all the same.
  EXPECT_GE(LogCountAt("ERROR", GetParam().line), 1) << LogText();
  EXPECT_EQ(LogCount("md5 mismatch"), 0);
  EXPECT_EQ(LogCount("error:63:"), 0);
  EXPECT_EQ(LogCount("download file failed: 22, "), 1);
  EXPECT_EQ(Snapshots(kDialogClass).size(), 1u);
  EXPECT_EQ(ReadFile(Inst("game.dat")), "game data 1");
  EXPECT_TRUE(ClientStarts().empty());
}

const char kElsewhere[] = "http://127.0.0.1:1/cdn/game.dat";

INSTANTIATE_TEST_SUITE_P(
    Answers, FailedStatusRoad,
    ::testing::Values(
        StatusCase{"NotFound", {"--status", "404"}, "HTTP error code:404"},
        StatusCase{"NotFoundAfterHead",
                   {"--status", "404", "--status-head-ok"},
                   "HTTP error code:404"},
        StatusCase{"Redirect",
                   {"--status", "302", "--location", kElsewhere},
                   std::string("HTTP error code:302, Location[") + kElsewhere + "]"},
        StatusCase{"RedirectAfterHead",
                   {"--status", "302", "--location", kElsewhere, "--status-head-ok"},
                   std::string("HTTP error code:302, Location[") + kElsewhere + "]"}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace vela_test
