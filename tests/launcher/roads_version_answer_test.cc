// Version answers whose members are of other JSON types than the service sends: each such member
// reads as a missing one, and whatever the answer, the start ends with the client started or
// with the failure dialog shown, never silently.
#include <gtest/gtest.h>

#include <string>

#include "window_fixture.h"

namespace vela_test {
namespace {

struct AnswerCase {
  const char* what;
  const char* answer;  // @LIST@ stands for the release's list
  bool updates;        // the release is installed before the client starts
};

class OddVersionAnswer : public WindowRoadTest, public ::testing::WithParamInterface<AnswerCase> {
 protected:
  void Serve() {
    PublishNextRelease(true);
    std::string answer = GetParam().answer;
    const size_t at = answer.find("@LIST@");
    if (at != std::string::npos) answer.replace(at, 6, "@SERVICE@/update.xml");
    WriteFile(Release("version.json"), answer);
    StartService();
  }
};

TEST_P(OddVersionAnswer, EndsWithTheClientStarted) {
  Serve();
  EXPECT_EQ(RunLauncher(), 0);
  const std::vector<ClientStart> starts = WaitForClientStarts(1);
  ASSERT_EQ(starts.size(), 1u) << LogText();
  EXPECT_TRUE(starts[0].valid);
  EXPECT_TRUE(Snapshots(kDialogClass).empty());
  EXPECT_EQ(ReadFile(Inst("game.dat")), GetParam().updates ? "game data 2" : "game data 1");
}

// Without a client installed: a release that brings one starts it, any other start ends on the
// failure dialog.
TEST_P(OddVersionAnswer, WithoutAClientEndsOnTheFailureDialogOrWithTheReleasesClient) {
  Serve();
  std::filesystem::remove(Inst("velagc.exe"));
  EXPECT_EQ(RunLauncher(), 0);
  if (GetParam().updates) {
    EXPECT_EQ(WaitForClientStarts(1).size(), 1u) << LogText();
    EXPECT_TRUE(Snapshots(kDialogClass).empty());
  } else {
    EXPECT_EQ(Snapshots(kDialogClass).size(), 1u) << LogText();
    EXPECT_TRUE(ClientStarts().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OddVersionAnswer,
    ::testing::Values(
        AnswerCase{"TextsForNumbers",
                   R"({"success":"yes","retData":{"version":"99999","metaXml":123,"isUpdate":"1"}})",
                   false},
        AnswerCase{"NumbersAsTexts", R"({"retData":{"version":1900,"metaXml":"@LIST@","isUpdate":"1"}})",
                   true},
        AnswerCase{"ListAddressAnObject",
                   R"({"retData":{"version":1900,"metaXml":{"url":"@LIST@"},"isUpdate":1}})", false},
        AnswerCase{"NotesANumber",
                   R"({"retData":{"version":1900,"metaXml":"@LIST@","isUpdate":1,"content":7}})",
                   true},
        // A number all the same: its whole part counts.
        AnswerCase{"VersionFractional",
                   R"({"retData":{"version":1900.5,"metaXml":"@LIST@","isUpdate":1}})", true},
        AnswerCase{"VersionBeyondInt", R"({"retData":{"version":1e30,"metaXml":"@LIST@","isUpdate":1}})",
                   false},
        AnswerCase{"VersionTrue", R"({"retData":{"version":true,"metaXml":"@LIST@","isUpdate":1}})",
                   false},
        AnswerCase{"RetDataAList", R"({"retData":[1900,"@LIST@"]})", false},
        AnswerCase{"RetDataNull", R"({"retData":null})", false},
        AnswerCase{"AnswerAList", R"([{"retData":{"version":1900}}])", false},
        AnswerCase{"AnswerAText", R"("retData")", false},
        AnswerCase{"AnswerANumber", "1900", false}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.what; });

}  // namespace
}  // namespace vela_test
