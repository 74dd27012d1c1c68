// The window toolkit's text parsers on arbitrary bytes: a layout document (built, laid out,
// measured and painted onto a canvas that draws nothing) and an image description. Neither may
// crash, hang or grow without bound.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kd_common/text.h"
#include "ui_toolkit/canvas.h"
#include "ui_toolkit/image_description.h"
#include "ui_toolkit/layout_builder.h"
#include "ui_toolkit/paint_manager.h"

namespace {

// Paints nothing but still answers every size question, so a layout can be measured and painted
// without a window or fonts.
class NullCanvas : public ui::Canvas {
 public:
  void DrawImage(const ui::Image&, const ui::Rect&, const ui::Rect&, const ui::Rect&,
                 uint8_t) override {}
  void FillRect(const ui::Rect&, uint32_t) override {}
  void DrawTextIn(const std::string&, const ui::Rect&, const ui::FontSpec&, uint32_t,
                unsigned) override {}
  // The height depends on the byte count and font size alone and ignores the width: 1005 bytes at
  // size 12 give 5 * 12 = 60. The remainder keeps the factor at 999 or less, however long the text
  // is.
  int MeasureTextHeight(const std::string& utf8, int, const ui::FontSpec& font) override {
    return static_cast<int>(utf8.size() % 1000) * font.size;
  }
  std::unique_ptr<ui::TextLayout> LayOutText(const std::string& utf8, int, const ui::FontSpec& font,
                                             unsigned) override {
    // Same formula as MeasureTextHeight, so both ways of measuring agree on a text.
    return std::make_unique<NullLayout>(static_cast<int>(utf8.size() % 1000) * font.size);
  }
  void DrawLayout(const ui::TextLayout&, int, int, uint32_t) override {}
  // Far larger than the window sizes used below, and PushClip does not narrow it.
  ui::Rect ClipBounds() const override { return ui::Rect{0, 0, 1 << 20, 1 << 20}; }
  void PushClip(const ui::Rect&) override {}
  void PopClip() override {}

 private:
  class NullLayout : public ui::TextLayout {
   public:
    explicit NullLayout(int height) : height_(height) {}
    int Height() const override { return height_; }

   private:
    int height_;
  };
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The result is dropped; only getting through the parse matters.
  ui::ParseImageDescription(kd_common::utf8_to_wide(text));

  ui::CPaintManagerUI manager(nullptr);
  std::string error;
  std::unique_ptr<ui::CControlUI> root =
      ui::BuildLayoutFromXml(text, "fuzz.xml", &manager, nullptr, &error);
  // A document that yields no root ends the run here, after the image description has had its
  // turn.
  if (!root) return 0;
  manager.SetRoot(std::move(root));
  const ui::Size window = manager.GetInitSize();
  // The remainder keeps each side within 4095 either way: 5000 becomes 904.
  manager.Layout(window.cx % 4096, window.cy % 4096);
  NullCanvas canvas;
  manager.Measure(canvas);
  manager.Paint(canvas);
  // A second round on the same tree at one and a half times the usual 96 DPI, measured again
  // before it is painted.
  manager.SetDPI(144);
  manager.Measure(canvas);
  manager.Paint(canvas);
  return 0;
}
