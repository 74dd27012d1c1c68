// Links planted inside the installation at names the launcher writes, pointing at files
// elsewhere on the machine: an update through the real launcher writes real files in their
// place and leaves the files they named as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "window_fixture.h"

namespace vela_test {
namespace {

using PlantedLinks = WindowRoadTest;

TEST_F(PlantedLinks, AnUpdateWritesNothingThroughThem) {
  VELA_LINUX_BUILD_ONLY("the test plants POSIX symbolic links");
  namespace fs = std::filesystem;
  PublishNextRelease(true, 300000);
  StartService();
  const std::string partial = temp_.Join("outside/partial.bin");
  const std::string config = temp_.Join("outside/config.ini");
  WriteFile(partial, "someone's file");  // shorter than the file: a download would resume it
  WriteFile(config, ReadFile(Inst("config/config.ini")));
  const std::string config_before = ReadFile(config);
  fs::create_directories(Inst("update/data"));
  fs::create_symlink(partial, Inst("update/data/level.dat.part"));
  fs::remove(Inst("config/config.ini"));
  fs::create_symlink(config, Inst("config/config.ini"));

  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_TRUE(ReadFile(Inst("data/level.dat")) == LevelData(300000)) << LogText();
  EXPECT_TRUE(ReadFile(partial) == "someone's file");  // not the download's bytes after it
  EXPECT_EQ(ReadFile(config), config_before);
  // The launcher's keys went into a file of the installation's own.
  EXPECT_FALSE(fs::is_symlink(Inst("config/config.ini")));
  EXPECT_NE(ReadFile(Inst("config/config.ini")).find("GrayState=0"), std::string::npos);
  const std::vector<ClientStart> starts = WaitForClientStarts(1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].valid);
}

// A folder of the update that a link takes elsewhere: the download makes a real folder in its
// place and nothing lands where the link pointed.
TEST_F(PlantedLinks, AFolderOfTheUpdateIsMadeInsteadOfFollowed) {
  VELA_LINUX_BUILD_ONLY("the test plants POSIX symbolic links");
  namespace fs = std::filesystem;
  PublishNextRelease(true, 300000);
  StartService();
  const std::string outside = temp_.Join("outside");
  fs::create_directories(outside);
  fs::create_directories(Inst("update"));
  fs::create_directory_symlink(outside, Inst("update/data"));

  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_TRUE(ReadFile(Inst("data/level.dat")) == LevelData(300000)) << LogText();
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::is_symlink(Inst("update/data")));
  EXPECT_EQ(WaitForClientStarts(1).size(), 1u);
}

}  // namespace
}  // namespace vela_test
