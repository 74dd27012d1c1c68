// The launcher's icon in a temp user's hicolor theme: every size written once, then left alone
// while it holds the same bytes.
#include "kd_common/os/app_icon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "kd_common/icon_file.h"
#include "kd_common/os/resource.h"
#include "support/engine_fixture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace os = kd_common::os;

namespace {

// GoogleTest builds a new fixture for each test, so no test sees the icons that another one
// installed through its own dir_.
class AppIcon : public ::testing::Test {
 protected:
  // Both variables must point into dir_ before a test installs anything, and the last argument of
  // 1 replaces values already set in the process. An empty image list ends the test here, because
  // the tests go on to call front() and back() on it.
  void SetUp() override {
    setenv("HOME", dir_.Join("home").c_str(), 1);
    setenv("XDG_DATA_HOME", dir_.Join("data").c_str(), 1);
    const os::ResourceBytes icon = os::find_icon_file(os::kAppIconGroupId);
    images_ = kd_common::icon_png_images(icon.data, icon.size);
    ASSERT_FALSE(images_.empty());
  }
  // For side 48 this gives data/icons/hicolor/48x48/apps/velalauncher.png under dir_.
  std::string PathFor(int side) const {
    const std::string size = std::to_string(side);
    return dir_.Join("data/icons/hicolor/" + size + "x" + size + "/apps/velalauncher.png");
  }
  // The inode of every size's file: a rewrite by rename gives a new one.
  std::map<int, ino_t> Inodes() const {
    std::map<int, ino_t> inodes;
    for (const kd_common::IconImage& image : images_) {
      struct stat info {};
      // A file that can't be read by stat is recorded as 0, so a size that disappears between two
      // snapshots shows up as a difference.
      inodes[image.side] = stat(PathFor(image.side).c_str(), &info) == 0 ? info.st_ino : 0;
    }
    return inodes;
  }

  vela_test::TempDir dir_;
  std::vector<kd_common::IconImage> images_;
};

TEST_F(AppIcon, EverySizeIsWrittenAsItsPngImage) {
  const os::IconInstall first = os::install_app_icon();
  EXPECT_EQ(first.written, static_cast<int>(images_.size()));
  EXPECT_EQ(first.failed, 0);
  for (const kd_common::IconImage& image : images_) {
    EXPECT_EQ(vela_test::ReadFile(PathFor(image.side)), image.png) << image.side;
    EXPECT_EQ(vela_test::FileMode(PathFor(image.side)), 0644) << image.side;
  }
}

TEST_F(AppIcon, OnlyMissingOrDifferentSizesAreWrittenAgain) {
  os::install_app_icon();
  const std::map<int, ino_t> before = Inodes();
  const os::IconInstall same = os::install_app_icon();
  EXPECT_EQ(same.written, 0);
  EXPECT_EQ(same.unchanged, static_cast<int>(images_.size()));
  EXPECT_EQ(Inodes(), before);

  // The first and last images must be different sizes: one file gets other bytes and one is
  // deleted, which makes the two writes expected below. With six images, four would stay
  // unchanged.
  const int changed = images_.front().side;
  const int removed = images_.back().side;
  ASSERT_TRUE(vela_test::WriteFile(PathFor(changed), "an older icon"));
  fs::remove(PathFor(removed));
  const os::IconInstall mended = os::install_app_icon();
  EXPECT_EQ(mended.written, 2);
  EXPECT_EQ(mended.unchanged, static_cast<int>(images_.size()) - 2);
  EXPECT_EQ(vela_test::ReadFile(PathFor(changed)), images_.front().png);
  EXPECT_EQ(vela_test::ReadFile(PathFor(removed)), images_.back().png);
}

TEST_F(AppIcon, ASizeThatCannotBeWrittenIsCountedAndTheOthersStillAre) {
  // A file where one size's folder should be.
  const int blocked = images_.front().side;
  const std::string size = std::to_string(blocked);
  // A plain file now has the name of the size's folder, so no apps folder can exist beneath it and
  // only this size fails.
  ASSERT_TRUE(vela_test::WriteFile(dir_.Join("data/icons/hicolor/" + size + "x" + size), "x"));
  const os::IconInstall result = os::install_app_icon();
  EXPECT_EQ(result.failed, 1);
  EXPECT_EQ(result.written, static_cast<int>(images_.size()) - 1);
}

}  // namespace
