// Resources linked into the executable: this test links the built-in skin's object exactly as
// the launcher does, so the skin is found; anything else is not.
#include "kd_common/os/resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/platform.h"
#include "ui_toolkit/icon_file.h"

namespace kd_common {
namespace os {
namespace {

constexpr size_t kEndRecordSize = 22;  // ZIP end-of-central-directory record without comment

TEST(FindResource, AnswersTheWholeBuiltInSkin) {
  const ResourceBytes skin = find_resource("ZIPRES", 129);
  ASSERT_NE(skin.data, nullptr);
  ASSERT_GT(skin.size, kEndRecordSize);
  const std::string bytes(reinterpret_cast<const char*>(skin.data), skin.size);
  EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
  // The archive ends with its end record: the linked range covers all of it, no more, no less.
  EXPECT_EQ(bytes.substr(skin.size - kEndRecordSize, 4), std::string("PK\x05\x06", 4));
}

TEST(FindResource, GivesTheSameBytesEveryTime) {
  const ResourceBytes first = find_resource("ZIPRES", 129);
  const ResourceBytes second = find_resource("ZIPRES", 129);
  EXPECT_EQ(first.data, second.data);
  EXPECT_EQ(first.size, second.size);
}

// The icon group's file: the Linux build carries the .ico with every size of the group; the
// Windows build keeps the group in its resource section and answers none.
TEST(FindIconFile, AnswersTheLauncherIconWithEverySize) {
  const ResourceBytes icon = find_icon_file(107);
  VELA_SKIP_ON_WINDOWS("the icon group is the system's to read");
  ASSERT_NE(icon.data, nullptr);
  const std::string bytes(reinterpret_cast<const char*>(icon.data), icon.size);
  const std::vector<ui::IconImage> images = ui::ReadIconFile(bytes);
  std::vector<int> sides;
  for (const ui::IconImage& image : images) {
    EXPECT_EQ(image.width, image.height);
    sides.push_back(image.width);
  }
  EXPECT_EQ(sides, (std::vector<int>{16, 20, 24, 30, 32, 36, 40, 48, 60, 64, 72, 96, 256}));
  EXPECT_EQ(find_icon_file(106).data, nullptr);
  EXPECT_EQ(find_icon_file(129).data, nullptr);
}

struct Missing {
  const char* what;
  const char* type;
  int id;
  // Windows looks resource types up without regard to case (FindResourceExW).
  bool linux_only = false;
};

class FindResourceMissing : public ::testing::TestWithParam<Missing> {};

TEST_P(FindResourceMissing, AnswersNothing) {
  if (GetParam().linux_only) {
    VELA_SKIP_ON_WINDOWS("FindResourceExW matches resource type names without regard to case");
  }
  const ResourceBytes bytes = find_resource(GetParam().type, GetParam().id);
  EXPECT_EQ(bytes.data, nullptr);
  EXPECT_EQ(bytes.size, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    OtherTypesAndIds, FindResourceMissing,
    ::testing::Values(Missing{"OtherId", "ZIPRES", 128}, Missing{"NextId", "ZIPRES", 130},
                      Missing{"NegativeId", "ZIPRES", -129},
                      Missing{"TypeIsCaseSensitive", "zipres", 129, true},
                      Missing{"TypePrefix", "ZIP", 129}, Missing{"TypeLonger", "ZIPRES2", 129},
                      Missing{"OtherType", "PNG", 129}, Missing{"EmptyType", "", 129},
                      Missing{"NoType", nullptr, 129}),
    [](const ::testing::TestParamInfo<Missing>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace os
}  // namespace kd_common
