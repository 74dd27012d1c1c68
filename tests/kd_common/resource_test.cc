// Resources linked into the executable: this test links the built-in skin's object exactly as
// the launcher does, so the skin is found; anything else is not.
#include "kd_common/os/resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/platform.h"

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

// The icon group's file: the Linux build carries the .ico (its sizes: IconPngImages); the Windows
// build keeps the group in its resource section and answers none. Other ids answer none.
TEST(FindIconFile, AnswersTheLauncherIconGroupOnly) {
  EXPECT_EQ(find_icon_file(106).data, nullptr);
  EXPECT_EQ(find_icon_file(129).data, nullptr);
  VELA_SKIP_ON_WINDOWS("the icon group is the system's to read");
  const ResourceBytes icon = find_icon_file(kAppIconGroupId);
  ASSERT_NE(icon.data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(icon.data), 4), std::string("\0\0\1\0", 4));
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
