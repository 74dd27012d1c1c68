// The decoded images of a skin: each file decoded once, bad files remembered, and a skin of many
// large pictures held to a total instead of decoding without end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui_toolkit/fake_canvas.h"
#include "ui_toolkit/image_cache.h"
#include "ui_toolkit/png_header.h"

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

// The first bytes of a PNG of width x height: signature and header, no pixels.
std::string PngHead(uint32_t width, uint32_t height) {
  std::string head("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (const uint32_t side : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) head += static_cast<char>(side >> shift);
  return head + std::string(5, '\0');
}

// Decodes PngHead bytes to an image of their size, counting the calls.
ui::ImageCache::Decoder HeadDecoder(int* decodes) {
  return [decodes](const std::string& bytes) -> std::unique_ptr<ui::Image> {
    ++*decodes;
    int64_t width = 0, height = 0;
    if (!ui::PngSize(bytes, &width, &height)) return nullptr;
    return std::make_unique<ui_test::FakeImage>(static_cast<int>(width),
                                                static_cast<int>(height));
  };
}

TEST(ImageCache, BothWindowsDrawOnOneBudget) {
  // 2048 x 2048 pixels take 16 MiB: four fit in the process's 64 MiB, whichever window holds
  // them; the fifth does not until a window lets its pictures go.
  ASSERT_EQ(ui::ImageCache::TotalDecodedBytes(), 0);
  vela_test::TempDir temp;
  auto skin = ui_test::MakeSkin(temp, {{"1.png", "IMG 2048x2048"},
                                       {"2.png", "IMG 2048x2048"},
                                       {"3.png", "IMG 2048x2048"},
                                       {"4.png", "IMG 2048x2047"},
                                       {"5.png", "IMG 2048x2048"},
                                       {"6.png", "IMG 2048x2048"},
                                       {"small.png", "IMG 16x16"}});
  ASSERT_TRUE(skin);
  ui::ImageCache main_window(ui_test::FakeDecoder());
  ui::ImageCache dialog(ui_test::FakeDecoder());
  EXPECT_NE(main_window.Get(skin.get(), "1.png"), nullptr);
  EXPECT_NE(main_window.Get(skin.get(), "2.png"), nullptr);
  EXPECT_NE(dialog.Get(skin.get(), "3.png"), nullptr);
  EXPECT_NE(dialog.Get(skin.get(), "4.png"), nullptr);
  EXPECT_EQ(dialog.Get(skin.get(), "5.png"), nullptr);
  EXPECT_NE(dialog.Get(skin.get(), "small.png"), nullptr);
  EXPECT_EQ(ui::ImageCache::TotalDecodedBytes(),
            ui::ImageCache::kMaxDecodedBytes - 4 * 2048 + 4 * 16 * 16);
  main_window.Clear();
  EXPECT_NE(dialog.Get(skin.get(), "6.png"), nullptr);
}

TEST(ImageCache, APictureIsSizedFromItsHeaderBeforeItIsDecoded) {
  struct Case {
    const char* what;
    uint32_t width, height;
    bool decoded;
  };
  const Case cases[] = {
      {"at the bound", 2048, 2048, true},
      {"one row past", 2048, 2049, false},
      {"4096 x 4096", 4096, 4096, false},
      {"a long strip", 1u << 23, 1, false},
      {"sides that overflow a product", 0xffffffffu, 0xffffffffu, false},
  };
  for (const Case& c : cases) {
    vela_test::TempDir temp;
    auto skin = ui_test::MakeSkin(temp, {{"p.png", PngHead(c.width, c.height)}});
    ASSERT_TRUE(skin);
    int decodes = 0;
    ui::ImageCache cache(HeadDecoder(&decodes));
    const int logged = vela_test::CountLogLines("picture refused");
    EXPECT_EQ(cache.Get(skin.get(), "p.png") != nullptr, c.decoded) << c.what;
    EXPECT_EQ(decodes, c.decoded ? 1 : 0) << c.what;
    EXPECT_EQ(vela_test::CountLogLines("picture refused") - logged, c.decoded ? 0 : 1) << c.what;
  }
}

}  // namespace
