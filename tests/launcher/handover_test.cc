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
  const char* installed;  // a file the copy's update installs, and its content
  const char* content;
  size_t client_starts;   // by the launcher the copy starts again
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
                      {"--product", product, "--release-version", "1900",
                       "--notes", "hand-over notes"}));
  StartService();

  EXPECT_EQ(RunLauncher(), 0);
  // The copy runs on its own: it reads the resume argument and goes to its window, which runs
  // the update, starts the launcher again and ends, taking the copy's file with it. A launcher
  // that cannot start leaves the copy on its failure dialog, which answers cancel here.
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(Inst(GetParam().installed)) == GetParam().content; },
                        30));
  EXPECT_TRUE(WaitUntil([] {
    return !kd_common::process_helper::process_is_exist(L"__update__.exe");
  }, 30));
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(Inst("__update__.exe")); }));

  const std::vector<std::string> lines = CopyLines();
  ASSERT_FALSE(lines.empty());
  Json::Value resume;
  int copy_windows = 0;
  for (const std::string& line : lines) {
    const size_t at = line.find("cmd = {");
    if (at != std::string::npos) std::istringstream(line.substr(at + 6)) >> resume;
    if (line.find("max_dpi = ") != std::string::npos) ++copy_windows;
    // The copy never asks for the version itself.
    EXPECT_EQ(line.find("InitUpdate"), std::string::npos) << line;
  }
  ASSERT_TRUE(resume.isObject()) << LogText();
  EXPECT_EQ(resume["xml_url"].asString(), service_.http_base() + "update.xml");
  EXPECT_EQ(resume["update_content"].asString(), "hand-over notes");
  EXPECT_EQ(resume["update_type"].asInt(), 3);
  EXPECT_EQ(resume["is_gray_update"].asInt(), 0);
  EXPECT_EQ(copy_windows, 1);
  EXPECT_EQ(LogCount("quit "), 0);
  EXPECT_EQ(WaitForClientStarts(GetParam().client_starts).size(), GetParam().client_starts);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, HandOver,
    ::testing::Values(
        // An installed product whose list replaces the launcher executable.
        // The next launcher is no program here, so the copy cannot start it.
        HandOverCase{"launcher",
                     {{"velalauncher.exe", "the next launcher"},
                      {"velagc.exe", ReadFile(ProductBinDir() + "/velagc.exe")}},
                     "velalauncher.exe", "the next launcher", 0},
        // A first installation: the list brings product.zip.
        HandOverCase{"product", {{"game.dat", "game data"}}, "game.dat", "game data", 1}),
    [](const ::testing::TestParamInfo<HandOverCase>& info) {
      return std::string(info.param.what);
    });

using FailedHandOver = LauncherTest;

TEST_F(FailedHandOver, IsReportedAndLeadsToTheFailureWindow) {
  const std::string product = temp_.Join("product");
  WriteFile(product + "/game.dat", "game data");
  ASSERT_TRUE(Publish(temp_.Join("release"), {"--product", product, "--release-version", "1900"}));
  StartService();
  // A folder in the updater file's place: the copy can be neither made nor started.
  WriteFile(Inst("__update__.exe/keep"), "x");

  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(LogCount("RenameLaunch FAILED["), 1);
  EXPECT_EQ(LogCount("scene[1002]code["), 1);
  EXPECT_EQ(LogCount("max_dpi = "), 1);
  EXPECT_TRUE(ClientStarts().empty());
}

}  // namespace
}  // namespace vela_test
