// Update lists made to harm the machine or the launcher, through the real launcher and the
// service stand-in: a component name that points at a folder elsewhere on the machine, and a
// document nested far deeper than any list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher_fixture.h"

namespace vela_test {
namespace {

class HostileList : public LauncherTest {
 protected:
  // Serves list as the update list of a release newer than the launcher.
  void ServeList(const std::string& list) {
    WriteFile(Release("version.json"), VersionAnswer(1900, "@SERVICE@/update.xml"));
    WriteFile(Release("update.xml"), list);
    StartService();
  }
};

// External-component names that lead, from "/", to a folder outside the installation: one at a
// file in it (whose folder the old clean-up removed), one at the folder itself ("\.").
TEST_F(HostileList, ComponentNamesPointingElsewhereRemoveNothing) {
  const std::string victim = temp_.Join("victim");
  WriteFile(victim + "/notes.txt", "someone's notes");
  WriteFile(victim + "/deeper/more.txt", "more");
  std::string from_root = victim.substr(1);
  for (char& c : from_root)
    if (c == '/') c = '\\';
  const std::vector<ListEntry> product = {
      EntryFor(from_root + "\\notes.txt", "new", "@SERVICE@/files/", "1"),
      EntryFor(from_root + "\\deeper\\.", "new", "@SERVICE@/files/", "1")};
  ServeList(ListXml(nullptr, &product));

  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(WaitForClientStarts(1).size(), 1u);
  EXPECT_EQ(ReadFile(victim + "/notes.txt"), "someone's notes");
  EXPECT_EQ(ReadFile(victim + "/deeper/more.txt"), "more");
  EXPECT_EQ(LogCount("stale external components: skipped, no drive root"), 1);
}

// The list's parser recurses once per level: such a list is a list that cannot be read (8),
// a check that could not be completed, so the client starts as after any failed check.
TEST_F(HostileList, SixtyThousandLevelsGiveAFailedCheckAndAStartedClient) {
  std::string nested;
  for (int i = 0; i < 60000; ++i) nested += "<a>";
  for (int i = 0; i < 60000; ++i) nested += "</a>";
  ServeList(nested);

  EXPECT_EQ(RunLauncher(), 0);
  const std::vector<ClientStart> starts = WaitForClientStarts(1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].valid);
  EXPECT_EQ(LogCount("update list nested deeper than 64 levels"), 1);
  EXPECT_EQ(LogCount("max_dpi = "), 0);
  EXPECT_EQ(Requests("/update.xml").size(), 1u);
}

}  // namespace
}  // namespace vela_test
