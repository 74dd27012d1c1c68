// A version check that could not be completed, for each of its failure codes (5 to 9): the
// launcher starts the client anyway and ends without a window; only when that start fails does
// the window open, on the failure dialog alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "window_fixture.h"

namespace vela_test {
namespace {

namespace fs = std::filesystem;

// Address space the launcher may use when a case asks for a limit, with one malloc arena (so
// that threads do not each reserve one): the launcher, its window included, runs in 128 MiB; a
// list of long names near the list bound does not fit in 224 MiB.
constexpr const char* kAddressSpaceLimit = "167772160";
// Each thread reserves the stack limit in address space (8 MiB by default) whether it uses it or
// not; under the limit above that reservation, not memory, decided whether the window's font
// threads could start.
constexpr const char* kThreadStackLimit = "2097152";

struct CheckFailureCase {
  const char* what;
  int code;                       // the check's result; picks what the service does wrong
  std::vector<std::string> logs;  // lines of which exactly one names the failure; empty: none
  size_t version_requests;
  size_t list_requests;           // of /update.xml or /lists/big.xml
  bool limit_memory;              // run under kAddressSpaceLimit
};

class FailedCheckRoad : public RoadTest,
                        public ::testing::WithParamInterface<std::tuple<CheckFailureCase, bool>> {
 protected:
  const CheckFailureCase& Case() const { return std::get<0>(GetParam()); }
  bool ClientThere() const { return std::get<1>(GetParam()); }

  // The service's side of each failure; the release itself would install game.dat.
  void Serve() {
    const std::string product = temp_.Join("product");
    WriteFile(product + "/game.dat", "game data 2");
    ASSERT_TRUE(Publish(temp_.Join("release"), {"--product", product, "--release-version", "1900",
                                                "--notes", "notes"}));
    WriteFile(Inst("config/config.ini"), "[Install]\nflag=1\n");
    WriteFile(Inst("game.dat"), "game data 1");
    switch (Case().code) {
      case 5:  // an answer past the bound of a version answer fails as a transfer, twice
        WriteFile(Release("version.json"), "{\"pad\":\"" + std::string(2 << 20, 'x') + "\"}");
        break;
      case 6:  // nothing listens where the list is said to be
        WriteFile(Release("version.json"),
                  VersionAnswer(1900, "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) +
                                          "/update.xml"));
        break;
      case 7:
        WriteFile(Release("version.json"), "<html>%s%n no json</html>");
        break;
      case 8:
        WriteFile(Release("update.xml"), "this is no <xml");
        break;
      case 9: {  // a list whose entries take more memory than the launcher may have
        std::string name = "d/";
        for (int i = 0; i < 20; ++i) name += std::string(200, 'n') + "/";
        std::string list = "<update><Product>";
        list.reserve(62 << 20);
        for (int i = 0; i < 15000; ++i) {
          list += "<File><N>" + name + "f" + std::to_string(i) +
                  "</N><M>0123456789ABCDEF0123456789ABCDEF</M><URL>http://127.0.0.1:1/f</URL>"
                  "<L>1</L></File>";
        }
        list += "</Product></update>";
        WriteFile(Release("lists/big.xml"), list);
        WriteFile(Release("version.json"), VersionAnswer(1900, "@SERVICE@/lists/big.xml"));
        break;
      }
    }
    StartService();
  }

  int Run() {
    if (!Case().limit_memory) return RunLauncher();
    SetEnv("MALLOC_ARENA_MAX", "1");
    int error = 0;
    const int pid = kd_common::os::spawn_process_argv(
        "/usr/bin/prlimit",
        {"prlimit", std::string("--as=") + kAddressSpaceLimit,
         std::string("--stack=") + kThreadStackLimit, "--", Inst("velalauncher.exe")},
        std::string(), &error);
    unsetenv("MALLOC_ARENA_MAX");
    return pid > 0 ? kd_common::os::wait_process(pid) : -1;
  }

  size_t ListRequests() const {
    return Requests("/update.xml").size() + Requests("/lists/big.xml").size();
  }
};

TEST_P(FailedCheckRoad, StartsTheClientAnywayAndOpensTheWindowOnlyWhenThatFails) {
  if (Case().limit_memory) {
    VELA_LINUX_BUILD_ONLY("an address-space limit (prlimit) does not pass through Wine");
    ASSERT_TRUE(fs::exists("/usr/bin/prlimit"));
  }
  Serve();
  if (!ClientThere()) fs::remove(Inst("velagc.exe"));

  EXPECT_EQ(Run(), 0);

  // What the log says about the check, and what was asked.
  const std::string kFailureLines[] = {"InitUpdate ERROR: ", "InitUpdateList code[",
                                        "[update] parse data failed: ", "InitUpdateList error[",
                                        "FormatUpdateList error["};
  int named = 0;
  for (const std::string& line : kFailureLines) {
    bool expected = false;
    for (const std::string& log : Case().logs) expected = expected || log.rfind(line, 0) == 0;
    if (!expected) {
      EXPECT_EQ(LogCount(line), 0) << line;
    }
  }
  for (const std::string& log : Case().logs) named += LogCount(log);
  EXPECT_EQ(named, Case().logs.empty() ? 0 : 1) << LogText();
  EXPECT_EQ(Requests(kVersionPath).size(), Case().version_requests);
  EXPECT_EQ(ListRequests(), Case().list_requests);
  EXPECT_EQ(Requests(kChannelPath).size(), 1u);
  // Nothing of the release is fetched or installed on this road.
  EXPECT_TRUE(Requests("/files/product/game.dat").empty());
  EXPECT_EQ(ReadFile(Inst("game.dat")), "game data 1");
  EXPECT_TRUE(Snapshots(kMainClass).empty());

  if (ClientThere()) {
    const std::vector<ClientStart> starts = WaitForClientStarts(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(starts[0].valid);
    EXPECT_EQ(LogCount("scene[1002]"), 0);
    EXPECT_EQ(LogCount("max_dpi = "), 0);
    EXPECT_TRUE(Snapshots(kDialogClass).empty());
  } else {
    // The window opened on the failure dialog only, which answered cancel: the launcher ended.
    EXPECT_EQ(LogCount("launch core exe error"), 1);
    EXPECT_EQ(LogCount("scene[1002]code[2]"), 1);
    EXPECT_EQ(LogCount("max_dpi = "), 1);
    EXPECT_EQ(Snapshots(kDialogClass).size(), 1u);
    EXPECT_TRUE(ClientStarts().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, FailedCheckRoad,
    ::testing::Combine(
        ::testing::Values(
            CheckFailureCase{"VersionRequestFailedTwice", 5, {"InitUpdate ERROR: 63, url["}, 2, 0,
                             false},
            CheckFailureCase{"ListRequestFailedTwice", 6, {"InitUpdateList code[7], xml_url["},
                             1, 0, false},
            CheckFailureCase{"VersionAnswerNoJson", 7,
                             {"[update] parse data failed: <html>%s%n no json</html>"}, 1, 0,
                             false},
            CheckFailureCase{"ListNoXml", 8, {}, 1, 1, false},
            // Whether the list's reading or its processing runs out first, a line names it.
            CheckFailureCase{"ListOutOfMemory", 9,
                             {"InitUpdateList error[http://127.0.0.1:", "FormatUpdateList error["},
                             1, 1, true}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<CheckFailureCase, bool>>& info) {
      return std::string(std::get<0>(info.param).what) +
             (std::get<1>(info.param) ? "_ClientThere" : "_ClientMissing");
    });

}  // namespace
}  // namespace vela_test
