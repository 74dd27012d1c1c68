// The install phase killed at many moments: every installed file is whole, old or new, and the
// next run completes the update. The update runs in the engine driver, a process of its own,
// which is killed with SIGKILL; its downloads are in update/ already, so almost all of its time
// after the start goes to installing.
//
// What a killed process leaves is decided by the order of its writes and renames, the same on
// every file system; the installations live in memory (/dev/shm) when there is one, because a
// disk shared with other work makes each round of rewriting hundreds of small files take about
// a second there.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "kd_common/os/process.h"
#include "kd_common/profile.h"
#include "kd_common/text.h"
#include "kd_common/os/spawn.h"
#include "support/engine_fixture.h"

namespace vela_test {
namespace {

const std::string kDriver = std::string(VELA_BIN_DIR) + "/vela-engine-driver";
constexpr int kFiles = 300;
constexpr int kTrialsPerScenario = 30;
constexpr int kKilledStatus = 128 + 9;

std::string Content(const char* version, int index) {
  std::string data = std::string(version) + " " + std::to_string(index) + "\n";
  const size_t size = 512 + static_cast<size_t>((index * 7919) % 12000);
  while (data.size() < size) data += data.substr(0, std::min(data.size(), size - data.size()));
  return data;
}

std::string FileName(int index) {
  return "d" + std::to_string(index % 10) + "/sub/f" + std::to_string(index) + ".bin";
}

struct Scenario {
  const char* name;
  const char* publish_flag;
  const char* predownloaded;  // where the release keeps what update/ must hold
};

// Points TMPDIR at a memory file system, before any temp folder of the test is made.
struct MemoryTempDir {
  MemoryTempDir() {
    const std::string probe =
        boost::filesystem::unique_path("/dev/shm/vela-probe-%%%%-%%%%-%%%%").string();
    if (WriteFile(probe, "x")) setenv("TMPDIR", "/dev/shm", 1);
    std::remove(probe.c_str());
  }
};

class CrashSafetyTest : public ::testing::TestWithParam<Scenario>, private MemoryTempDir {
 protected:
  void SetUp() override {
    for (int i = 0; i < kFiles; ++i) {
      WriteFile(inst_.root() + "/src/" + FileName(i), Content("new", i));
      if (i % 50 == 0) continue;  // a few files are new in this release
      old_[FileName(i)] = Content("old", i);
    }
    ASSERT_TRUE(Publish(inst_.release(), {"--product", inst_.root() + "/src", "--release-version",
                                          "1820", GetParam().publish_flag}));
    ASSERT_TRUE(service_.Start(inst_.release()));
    inst_.UseService(service_.http_base());
    // The downloads of an earlier run are in place.
    const std::string from = inst_.release() + "/" + GetParam().predownloaded;
    if (std::string(GetParam().predownloaded).find(".zip") != std::string::npos)
      ASSERT_TRUE(WriteFile(inst_.Path("update/product.zip"), ReadFile(from)));
    else
      ASSERT_TRUE(CopyTree(from, inst_.Path("update")));
  }

  // Puts back the old version of each file that is not in it. A file is removed before it is
  // written again: truncating it would make the file system flush it at once. The old version
  // never had this release's package unpacked: its record goes too.
  void RestoreOldVersion() {
    kd_common::profile_delete_section(kd_common::ansi_to_wide(inst_.config_ini()), L"Unpacked");
    for (const auto& f : old_) {
      const std::string path = inst_.Path(f.first);
      if (ReadFile(path) == f.second) continue;
      std::remove(path.c_str());
      WriteFile(path, f.second);
    }
    for (int i = 0; i < kFiles; i += 50) std::remove(inst_.Path(FileName(i)).c_str());
  }

  int StartDriver() {
    std::remove(started().c_str());
    return kd_common::os::spawn_process_argv(
        kDriver, {kDriver, "--install", inst_.dir(), "--list-url",
                  service_.http_base() + "update.xml", "--started", started()},
        "", nullptr);
  }
  bool WaitUntilStarted() {
    for (int i = 0; i < 20000 && !FileExists(started()); ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    return FileExists(started());
  }

  // Counts the files in their new version; a file in neither version fails the test.
  int CountNewFiles() {
    int fresh = 0;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = FileName(i);
      const std::string path = inst_.Path(name);
      const bool had_old = old_.count(name) != 0;
      if (!had_old && !FileExists(path)) continue;
      const std::string data = ReadFile(path);
      if (data == Content("new", i)) {
        ++fresh;
        continue;
      }
      EXPECT_TRUE(had_old && data == old_[name]) << name << " is torn: " << data.size() << " bytes";
    }
    return fresh;
  }

  std::string started() const { return inst_.root() + "/started"; }

  Installation inst_;
  ServiceProcess service_;
  std::map<std::string, std::string> old_;
};

TEST_P(CrashSafetyTest, KilledInstallLeavesEveryFileOldOrNew) {
  // One whole run tells how long the part after the start takes on this machine.
  RestoreOldVersion();
  int pid = StartDriver();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntilStarted());
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(kd_common::os::wait_process(pid), 0);
  const double whole_us = std::chrono::duration<double, std::micro>(
                              std::chrono::steady_clock::now() - begin).count();
  ASSERT_EQ(CountNewFiles(), kFiles);

  // Kills spread over that span (a low-discrepancy sequence), the span stretched or shrunk
  // while kills keep landing before or after the install.
  double scale = 1.0;
  int mixed = 0, killed = 0;
  for (int trial = 0; trial < kTrialsPerScenario; ++trial) {
    RestoreOldVersion();
    pid = StartDriver();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntilStarted());
    const double fraction = std::fmod(0.5 + trial * 0.6180339887, 1.0);
    std::this_thread::sleep_for(
        std::chrono::microseconds(static_cast<int64_t>(fraction * scale * whole_us)));
    kd_common::os::kill_process(static_cast<uint32_t>(pid));
    const int status = kd_common::os::wait_process(pid);
    ASSERT_TRUE(status == kKilledStatus || status == 0) << status;
    if (status == kKilledStatus) ++killed;
    const int fresh = CountNewFiles();
    if (fresh == 0) scale *= 1.25;
    else if (fresh == kFiles) scale *= 0.8;
    else ++mixed;

    if (trial % 10 == 9) {
      // The next run completes the update from wherever the killed one stopped (a list of
      // single files that are all current already leaves it nothing to fetch: exit code 2).
      pid = StartDriver();
      const int rc = kd_common::os::wait_process(pid);
      EXPECT_TRUE(rc == 0 || (rc == 2 && fresh == kFiles)) << rc;
      EXPECT_EQ(CountNewFiles(), kFiles);
      for (const std::string& name : ListFilesBelow(inst_.dir()))
        EXPECT_EQ(name.find(".vela-new"), std::string::npos) << name;
    }
  }
  RecordProperty("killed_mid_install", mixed);
  EXPECT_GT(killed, 0);
  EXPECT_GT(mixed, 0) << "no kill landed inside the install phase";
}

INSTANTIATE_TEST_SUITE_P(
    Installs, CrashSafetyTest,
    ::testing::Values(Scenario{"single_files", "--files-only", "files/product"},
                      Scenario{"package", "--package-only", "packages/product.zip"}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vela_test
