// A button driven through the paint manager's mouse routing: hot, pushed, click only when
// released over it, nothing at all while disabled; the image drawn follows the state.
#include "ui_toolkit/button.h"

#include <gtest/gtest.h>

#include "ui_toolkit/container.h"
#include "ui_toolkit/fake_canvas.h"
#include "ui_toolkit/paint_manager.h"
#include "ui_toolkit/window_host.h"

namespace ui {
namespace {

using ui_test::FakeCanvas;

// Checks a button from the outside, through the manager that owns its control tree. Mouse events
// go in as window coordinates, and the results are read from the button's state, from the senders
// the notifier recorded and from the width of the image a paint produces. The fixture's
// constructor sets up skin, tree, notifier and layout in that order, so each test starts with a
// placed button and no recorded clicks.
constexpr int kDown = static_cast<int>(MouseAction::kDown);
constexpr int kUp = static_cast<int>(MouseAction::kUp);
constexpr int kMove = static_cast<int>(MouseAction::kMove);
constexpr int kLeave = static_cast<int>(MouseAction::kLeave);

class Clicks : public INotifyUI {
 public:
  void Notify(TNotifyUI& msg) override {
    // Other notification types are dropped, so the size of senders is the number of clicks.
    if (msg.type == L"click") senders.push_back(msg.sender);
  }
  std::vector<CControlUI*> senders;
};

// A 200x100 window with the button at (10, 10), 50x20.
class ButtonTest : public ::testing::Test {
 protected:
  ButtonTest() : manager_(nullptr, ui_test::FakeDecoder()) {
    // The three images differ in width only, which lets a test tell from the painted width which
    // one was chosen.
    skin_ = ui_test::MakeSkin(temp_, {{"n.png", "IMG 50x20"}, {"h.png", "IMG 51x20"},
                                      {"p.png", "IMG 52x20"}});
    manager_.SetSkin(skin_);
    auto root = std::make_unique<CVerticalLayoutUI>();
    auto button = std::make_unique<CButtonUI>();
    // Taken before the moves below hand the button to the root and the root to the manager; the
    // pointer does not own it.
    button_ = button.get();
    button->SetAttribute(L"float", L"true");
    button->SetAttribute(L"pos", L"10,10,0,0");
    button->SetAttribute(L"width", L"50");
    button->SetAttribute(L"height", L"20");
    button->SetAttribute(L"normalimage", L"n.png");
    button->SetAttribute(L"hotimage", L"file='h.png'");
    button->SetAttribute(L"pushedimage", L"p.png");
    root->Add(std::move(button));
    manager_.SetRoot(std::move(root));
    manager_.AddNotifier(&clicks_);
    // Gives the button its rectangle, x 10 to 60 and y 10 to 30, so (20, 15) hits it and (150, 80)
    // misses.
    manager_.Layout(200, 100);
  }
  // Width of the image the button paints: 50 normal, 51 hot, 52 pushed.
  int PaintedImageWidth() {
    FakeCanvas canvas;
    button_->Paint(canvas);
    // No image, or more than one, gives -1, which matches none of the expected widths.
    return canvas.images.size() == 1 ? canvas.images[0].image->width() : -1;
  }

  vela_test::TempDir temp_;
  std::shared_ptr<SkinArchive> skin_;
  CPaintManagerUI manager_;
  CButtonUI* button_ = nullptr;
  Clicks clicks_;
};

TEST_F(ButtonTest, ClicksWhenReleasedOverItself) {
  manager_.OnMouse(20, 15, kMove);
  EXPECT_TRUE(button_->IsHot());
  EXPECT_EQ(PaintedImageWidth(), 51);
  manager_.OnMouse(20, 15, kDown);
  EXPECT_TRUE(button_->IsPushed());
  EXPECT_EQ(PaintedImageWidth(), 52);
  EXPECT_TRUE(clicks_.senders.empty());
  // One pixel away from the press: the release has to be over the button, not at the same point.
  manager_.OnMouse(21, 16, kUp);
  EXPECT_FALSE(button_->IsPushed());
  ASSERT_EQ(clicks_.senders.size(), 1u);
  EXPECT_EQ(clicks_.senders[0], button_);
  manager_.OnMouse(150, 80, kMove);
  EXPECT_FALSE(button_->IsHot());
  EXPECT_EQ(PaintedImageWidth(), 50);
}

TEST_F(ButtonTest, ReleasedElsewhereDoesNotClick) {
  manager_.OnMouse(20, 15, kDown);
  manager_.OnMouse(150, 80, kMove);
  EXPECT_TRUE(button_->IsPushed());  // it stays pushed while the pointer is held
  manager_.OnMouse(150, 80, kUp);
  EXPECT_TRUE(clicks_.senders.empty());
  // Pressed outside, released over it: no click either.
  manager_.OnMouse(150, 80, kDown);
  // Being over the button at the release is not enough, since the press before it landed
  // elsewhere.
  manager_.OnMouse(20, 15, kUp);
  EXPECT_TRUE(clicks_.senders.empty());
}

TEST_F(ButtonTest, LeavingTheWindowEndsHot) {
  manager_.OnMouse(20, 15, kMove);
  manager_.OnMouse(-1, -1, kLeave);
  EXPECT_FALSE(button_->IsHot());
  EXPECT_EQ(manager_.GetHot(), nullptr);
}

TEST_F(ButtonTest, DisabledButtonDoesNothing) {
  button_->SetAttribute(L"enabled", L"false");
  manager_.OnMouse(20, 15, kMove);
  manager_.OnMouse(20, 15, kDown);
  EXPECT_FALSE(button_->IsHot());
  EXPECT_FALSE(button_->IsPushed());
  EXPECT_EQ(PaintedImageWidth(), 50);
  manager_.OnMouse(20, 15, kUp);
  EXPECT_TRUE(clicks_.senders.empty());
}

}  // namespace
}  // namespace ui
