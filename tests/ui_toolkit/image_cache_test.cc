// The decoded images of a skin: each file decoded once, bad files remembered, and a skin of many
// large pictures held to a total instead of decoding without end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui_toolkit/fake_canvas.h"
#include "ui_toolkit/image_cache.h"

namespace {

TEST(ImageCache, DecodesEachFileOnceAndRemembersBadOnes) {
  vela_test::TempDir temp;
  auto skin = ui_test::MakeSkin(temp, {{"a.png", "IMG 10x10"}, {"bad.png", "junk"}});
  ASSERT_TRUE(skin);
  int decodes = 0;
  ui::ImageCache cache(ui_test::FakeDecoder(&decodes));
  const ui::Image* a = cache.Get(skin.get(), "a.png");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(cache.Get(skin.get(), "a.png"), a);
  EXPECT_EQ(cache.Get(skin.get(), "bad.png"), nullptr);
  EXPECT_EQ(cache.Get(skin.get(), "bad.png"), nullptr);
  EXPECT_EQ(cache.Get(skin.get(), "missing.png"), nullptr);
  EXPECT_EQ(decodes, 2);
}

TEST(ImageCache, PicturesPastTheSkinsTotalAreNotKept) {
  // 4096 x 4096 pixels take 64 MiB: two fit in the total, the third does not; a small one still
  // does, and so does the third once the cache starts over.
  vela_test::TempDir temp;
  auto skin = ui_test::MakeSkin(temp, {{"1.png", "IMG 4096x4096"},
                                       {"2.png", "IMG 4096x4095"},
                                       {"3.png", "IMG 4096x4096"},
                                       {"small.png", "IMG 16x16"}});
  ASSERT_TRUE(skin);
  ui::ImageCache cache(ui_test::FakeDecoder());
  EXPECT_NE(cache.Get(skin.get(), "1.png"), nullptr);
  EXPECT_NE(cache.Get(skin.get(), "2.png"), nullptr);
  EXPECT_EQ(cache.Get(skin.get(), "3.png"), nullptr);
  EXPECT_NE(cache.Get(skin.get(), "small.png"), nullptr);
  cache.Clear();
  EXPECT_NE(cache.Get(skin.get(), "3.png"), nullptr);
}

}  // namespace
