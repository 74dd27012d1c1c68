// The hand-over to the updater copy: a list that replaces the launcher itself or installs the
// whole product makes the launcher start "__update__.exe" with the resume argument and end.
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <sstream>

#include "kd_common/process/process_helper.h"
#include "launcher_fixture.h"

namespace vela_test {
namespace {

namespace fs = std::filesystem;

struct HandOverCase {
  const char* what;
  // Product files published besides the launcher's own copy of the client.
  std::vector<std::pair<std::string, std::string>> product;
};

class HandOver : public LauncherTest, public ::testing::WithParamInterface<HandOverCase> {
 protected:
  // The copy's lines: its log name is the updater file's base name.
  std::vector<std::string> CopyLines() const {
    std::vector<std::string> lines;
    std::istringstream text(LogText());
    for (std::string line; std::getline(text, line);)
      if (line.rfind("[__update__]", 0) == 0) lines.push_back(line);
    return lines;
  }
};

TEST_P(HandOver, TheUpdaterCopyStartsWithTheResumeArgumentAndNeverChecksAgain) {
  const std::string product = temp_.Join("product");
  for (const auto& file : GetParam().product) WriteFile(product + "/" + file.first, file.second);
  ASSERT_TRUE(Publish(temp_.Join("release"),
                      {"--product", product, "--version", "1900", "--notes", "hand-over notes"}));
  StartService();

  EXPECT_EQ(RunLauncher(), 0);
  // The copy runs on its own: it reads the resume argument and goes to its window.
  EXPECT_TRUE(WaitUntil([&] { return LogCount("no window available") == 1; }));
  EXPECT_TRUE(WaitUntil([] {
    return !kd_common::process_helper::process_is_exist(L"__update__.exe");
  }));

  EXPECT_EQ(ReadFile(Inst("__update__.exe")), ReadFile(Inst("velalauncher.exe")));
  const std::vector<std::string> lines = CopyLines();
  ASSERT_FALSE(lines.empty());
  Json::Value resume;
  for (const std::string& line : lines) {
    const size_t at = line.find("cmd = {");
    if (at != std::string::npos) std::istringstream(line.substr(at + 6)) >> resume;
  }
  ASSERT_TRUE(resume.isObject()) << LogText();
  EXPECT_EQ(resume["xml_url"].asString(), service_.http_base() + "update.xml");
  EXPECT_EQ(resume["update_content"].asString(), "hand-over notes");
  EXPECT_EQ(resume["update_type"].asInt(), 3);
  EXPECT_EQ(resume["is_gray_update"].asInt(), 0);
  EXPECT_NE(lines.back().find("no window available"), std::string::npos);

  // One check, one list, one branding request: all the first launcher's.
  EXPECT_EQ(Requests(kVersionPath).size(), 1u);
  EXPECT_EQ(Requests("/update.xml").size(), 1u);
  EXPECT_EQ(Requests(kChannelPath).size(), 1u);
  EXPECT_EQ(LogCount("quit "), 0);
  EXPECT_TRUE(ClientStarts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lists, HandOver,
    ::testing::Values(
        // An installed product whose list replaces the launcher executable.
        HandOverCase{"launcher", {{"velalauncher.exe", "the next launcher"},
                                  {"velagc.exe", ReadFile(std::string(VELA_BIN_DIR) +
                                                          "/velagc.exe")}}},
        // A first installation: the list brings product.zip.
        HandOverCase{"product", {{"game.dat", "game data"}}}),
    [](const ::testing::TestParamInfo<HandOverCase>& info) {
      return std::string(info.param.what);
    });

using FailedHandOver = LauncherTest;

TEST_F(FailedHandOver, IsReportedAndLeadsToTheFailureWindow) {
  const std::string product = temp_.Join("product");
  WriteFile(product + "/game.dat", "game data");
  ASSERT_TRUE(Publish(temp_.Join("release"), {"--product", product, "--version", "1900"}));
  StartService();
  // A folder in the updater file's place: the copy can be neither made nor started.
  WriteFile(Inst("__update__.exe/keep"), "x");

  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(LogCount("RenameLaunch FAILED["), 1);
  EXPECT_EQ(LogCount("scene[1002]code["), 1);
  EXPECT_EQ(LogCount("no window available"), 1);
  EXPECT_TRUE(ClientStarts().empty());
}

}  // namespace
}  // namespace vela_test
