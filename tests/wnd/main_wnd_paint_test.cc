// The update page's paints: a progress tick repaints the percentage and the bar only, without
// laying the release notes out again, a tick that changes nothing repaints nothing, and notes of
// a megabyte show their first and last lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kd_common/os/environment.h"
#include "tarn_launcher/wnd/dui_callback.h"
#include "tarn_launcher/wnd/main_wnd.h"
#include "tarn_launcher/wnd/update_progress_ui.h"
#include "ui_toolkit/offscreen/host_offscreen.h"
#include "ui_toolkit/rich_edit.h"

namespace {

constexpr int32_t kModeWithoutWork = 5;
constexpr int32_t kUpdatePage = 1;

class UpdatePagePaint : public ::testing::Test {
 protected:
  void SetUp() override {
    kd_common::os::set_environment_variable("VELA_UI", "offscreen");
    kd_common::os::unset_environment_variable("VELA_UI_DIALOG_ANSWER");
    kd_common::os::unset_environment_variable("VELA_UI_SNAPSHOT_DIR");
    control_registry::RegisterLauncherControls();
    backend_ = dynamic_cast<ui::OffscreenBackend*>(&ui::Backend::Get());
    ASSERT_NE(backend_, nullptr);
    window_ = std::make_shared<MainWnd>();
    window_->SetMode(kModeWithoutWork, kUpdatePage);
    ASSERT_TRUE(window_->CreateWnd(L"Vela"));
    content_ = window_->paint_manager().FindControlAs<ui::CRichEditUI>(L"content", L"RichEdit");
    ASSERT_NE(content_, nullptr);
  }
  // The window stays: closing it ends the process (MainWnd::Quit).
  // Shows the page with notes and paints it.
  void ShowNotes(const std::wstring& notes) {
    content_->SetText(notes);
    window_->ShowWindow(true);
    backend_->RunUntilIdle();
  }
  ui::OffscreenWindow* host() { return static_cast<ui::OffscreenWindow*>(window_->host()); }

  ui::OffscreenBackend* backend_ = nullptr;
  std::shared_ptr<MainWnd> window_;
  ui::CRichEditUI* content_ = nullptr;
};

std::wstring ChineseNotes(size_t utf8_bytes, bool line_breaks) {
  const std::wstring sentence = line_breaks ? L"修复了若干问题，提升了稳定性。\n" : L"修复了若干问题，提升了稳定性。";
  std::wstring notes;
  // Three UTF-8 bytes a character.
  while (notes.size() * 3 < utf8_bytes) notes += sentence;
  return notes;
}

TEST_F(UpdatePagePaint, ATickRepaintsOnlyThePercentageAndTheBar) {
  ShowNotes(ChineseNotes(100 * 1024, false));
  auto* bar =
      window_->paint_manager().FindControlAs<UpdateProgressUI>(L"dl_progress", L"UpdateProgress");
  ASSERT_NE(bar, nullptr);
  bar->BindLabel();
  ASSERT_NE(bar->label(), nullptr);
  bar->Start();
  backend_->RunUntilIdle();
  const int paints = host()->paint_count();
  const int64_t layouts = ui::TextLayoutsMade();

  bar->SetProgress(1000, 375);
  window_->paint_manager().FireTimer(bar, UpdateProgressUI::TIMER_UPDATE_PROGRESS);
  backend_->RunUntilIdle();
  EXPECT_EQ(host()->paint_count(), paints + 1);
  const ui::Rect expected = ui::Union(bar->GetPos(), bar->label()->GetPos());
  const ui::Rect area = host()->last_paint_area();
  EXPECT_EQ(area.left, expected.left);
  EXPECT_EQ(area.top, expected.top);
  EXPECT_EQ(area.right, expected.right);
  EXPECT_EQ(area.bottom, expected.bottom);
  // The percentage only; the notes are not laid out again.
  EXPECT_LE(ui::TextLayoutsMade() - layouts, 1);

  // The same numbers again: nothing visible changes, nothing is painted.
  window_->paint_manager().FireTimer(bar, UpdateProgressUI::TIMER_UPDATE_PROGRESS);
  backend_->RunUntilIdle();
  EXPECT_EQ(host()->paint_count(), paints + 1);
}

// The pixels of rect in image, row by row.
std::vector<uint32_t> PixelsOf(const ui::RasterImage& image, const ui::Rect& rect) {
  std::vector<uint32_t> pixels;
  for (int y = rect.top; y < rect.bottom; ++y)
    for (int x = rect.left; x < rect.right; ++x) pixels.push_back(image.PixelAt(x, y));
  return pixels;
}

int Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  int count = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) count += a[i] != b[i];
  return count;
}

class HugeNotes : public UpdatePagePaint, public ::testing::WithParamInterface<bool> {};

TEST_P(HugeNotes, ShowTheirFirstAndLastLines) {
  const int64_t layouts = ui::TextLayoutsMade();
  ShowNotes(ChineseNotes(1 << 20, GetParam()));
  // A few blocks for the first frame, not the megabyte.
  EXPECT_LT(ui::TextLayoutsMade() - layouts, 40);
  // The whole text counts, not a cut part of it: over 300,000 characters at about 27 a line.
  EXPECT_GT(content_->GetScrollRange(), 100000);
  ASSERT_NE(host()->image(), nullptr);
  const ui::Rect text = content_->GetPos();
  const ui::Rect bottom{text.left, text.bottom - 20, text.right - 10, text.bottom};
  const ui::Rect top{text.left, text.top, text.right - 10, text.top + 20};
  for (int i = 0; i < 4; ++i) {
    content_->ScrollTo(1 << 30);
    backend_->RunUntilIdle();
  }
  EXPECT_EQ(content_->GetScrollPos(), content_->GetScrollRange());
  // The host keeps one picture and paints the changed parts into it.
  const std::vector<uint32_t> end_pixels = PixelsOf(*host()->image(), bottom);
  content_->ScrollTo(0);
  backend_->RunUntilIdle();
  const std::vector<uint32_t> start_pixels = PixelsOf(*host()->image(), top);
  content_->SetText(L"");
  backend_->RunUntilIdle();
  // Against the page without notes, both ends show text.
  const int end_text = Differing(end_pixels, PixelsOf(*host()->image(), bottom));
  const int start_text = Differing(start_pixels, PixelsOf(*host()->image(), top));
  EXPECT_GT(end_text, 50);
  EXPECT_GT(start_text, 50);
}

INSTANTIATE_TEST_SUITE_P(Shapes, HugeNotes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithLineBreaks" : "OneLine");
                         });

}  // namespace
