// Windows built from a skin on the offscreen backend: modal results, keys, close requests, the
// fallback skin, the error exit, posted messages to a window that is gone, caption hit tests
// and snapshots.
#include "ui_toolkit/window.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "kd_common/os/environment.h"
#include "kd_common/os/resource.h"
#include "kd_common/text.h"
#include "support/engine_fixture.h"
#include "kd_common/icon_file.h"
#include "ui_toolkit/offscreen/host_offscreen.h"

namespace ui {
namespace {

constexpr uint32_t kAppMessage = 0x8001;

// The caption is 40 pixels high, and the close button covers x 260 to 289 and y 5 to 34 within it.
// The mouse and caption tests rely on these numbers.
const char kLayout[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="300,200" caption="0,0,0,40">
  <VerticalLayout bkcolor="#FF102030">
    <Button name="close" float="true" pos="260,5,0,0" width="30" height="30" />
  </VerticalLayout>
</Window>)";

// Sets up the offscreen backend once for all tests. The variable is set before the backend is
// fetched, and the cast checks that the offscreen kind came back. The clock handed to it stands
// still at 0.
OffscreenBackend& TestBackend() {
  static OffscreenBackend* backend = [] {
    kd_common::os::set_environment_variable("VELA_UI", "offscreen");
    auto* offscreen = dynamic_cast<OffscreenBackend*>(&Backend::Get());
    static int64_t now = 0;
    if (offscreen != nullptr) offscreen->SetClockForTest([] { return now; });
    return offscreen;
  }();
  return *backend;
}

// A dialog whose skin is temp/skin.zip (or, with kind UILIB_ZIPRESOURCE, a resource this
// executable does not carry). It records what reaches it.
class TestDialog : public WindowImplBase {
 public:
  TestDialog(const std::string& folder, int kind, int fallback)
      : folder_(folder), kind_(kind), fallback_(fallback) {}

  std::wstring GetWindowClassName() const override { return L"TestDialog"; }
  std::wstring GetSkinFile() override { return L"dialog.xml"; }
  std::wstring GetSkinFolder() override { return kd_common::ansi_to_wide(folder_ + "/"); }
  std::wstring GetZIPFileName() const override { return L"skin.zip"; }
  int GetResourceType() const override { return kind_; }
  int GetResourceID() const override { return 4242; }
  int GetDefaultResourceType() override {
    // Counted so that a test can tell that the fallback was asked for exactly once.
    ++fallback_asked;
    return fallback_;
  }
  void InitWindow() override { ++init_count; }
  void OnClick(TNotifyUI& msg) override {
    // The number 7 is used by no other close in these tests, so finding it in closes proves that
    // the click took this path.
    if (msg.sender->GetName() == L"close") Close(7);
  }
  // Records the number that Close carried and the paints so far before passing the message on,
  // because the base class may take the host window down.
  intptr_t OnClose(uint32_t msg, uintptr_t wparam, intptr_t lparam, bool& handled) override {
    closes.push_back(static_cast<int>(wparam));
    paints_at_close = static_cast<OffscreenWindow*>(host())->paint_count();
    return WindowImplBase::OnClose(msg, wparam, lparam, handled);
  }
  // Also sees the destroy message, so destroyed shows whether the native window went exactly once.
  // Every message is passed on to the base class.
  intptr_t HandleCustomMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam,
                               bool& handled) override {
    if (msg == kAppMessage) custom.push_back(static_cast<int>(wparam));
    if (msg == kWmDestroy) ++destroyed;
    return WindowImplBase::HandleCustomMessage(msg, wparam, lparam, handled);
  }

  std::vector<int> closes;
  std::vector<int> custom;
  int destroyed = 0;
  // Stays at -1 until a close arrives, which keeps "never closed" apart from 0, "closed without a
  // paint".
  int paints_at_close = -1;
  int init_count = 0;
  int fallback_asked = 0;

 private:
  std::string folder_;
  int kind_;
  int fallback_;
};

// Each test gets a temporary folder with its own skin.zip. The automatic dialog answer is cleared
// before and after, so neither the environment nor an earlier test can decide how a modal dialog
// ends.
class WindowTest : public ::testing::Test {
 protected:
  WindowTest() : backend_(TestBackend()) {
    kd_common::os::unset_environment_variable("VELA_UI_DIALOG_ANSWER");
    EXPECT_TRUE(vela_test::WriteZip(temp_.Join("skin.zip"), {{"dialog.xml", kLayout}}));
  }
  ~WindowTest() override { kd_common::os::unset_environment_variable("VELA_UI_DIALOG_ANSWER"); }
  // EXPECT is used because gtest's ASSERT macros cannot be used in a function that returns a
  // value; tests that depend on the window check IsWindow themselves.
  std::unique_ptr<TestDialog> MakeDialog(int kind = UILIB_ZIP, int fallback = -1) {
    auto dialog = std::make_unique<TestDialog>(temp_.path(), kind, fallback);
    EXPECT_TRUE(dialog->Create(nullptr, L"Test", 0, 0));
    return dialog;
  }
  OffscreenWindow* Host(CWindowWnd& window) { return static_cast<OffscreenWindow*>(window.host()); }

  OffscreenBackend& backend_;
  vela_test::TempDir temp_;
};

TEST_F(WindowTest, CreateBuildsTheLayoutIntoAHiddenWindowOfItsSize) {
  std::unique_ptr<TestDialog> dialog = MakeDialog();
  EXPECT_EQ(dialog->init_count, 1);
  ASSERT_TRUE(dialog->IsWindow());
  EXPECT_FALSE(dialog->host()->IsVisible());
  // The size comes from the layout's size attribute, since Create is given none.
  EXPECT_EQ(dialog->GetWindowRect().width(), 300);
  EXPECT_EQ(dialog->GetWindowRect().height(), 200);
  EXPECT_EQ(Host(*dialog)->title(), "Test");
  EXPECT_NE(dialog->paint_manager().FindControl(L"close"), nullptr);
}

// What the desktop is told of a window: the program's class goes to every window created after
// it is set (none before), and an .ico file gives the host all its sizes.
TEST_F(WindowTest, WindowsCarryTheProgramClassAndTheIconFilesSizes) {
  // Created before the class is set, to show that setting it does not reach back to existing
  // windows.
  std::unique_ptr<TestDialog> before = MakeDialog();
  CWindowWnd::SetProgramClass("velatest");
  std::unique_ptr<TestDialog> owner = MakeDialog();
  auto dialog = std::make_unique<TestDialog>(temp_.path(), UILIB_ZIP, -1);
  EXPECT_TRUE(dialog->Create(owner.get(), L"Owned", 0, 0));
  // The class belongs to the program and not to one window, so it is cleared again for the tests
  // that follow.
  CWindowWnd::SetProgramClass("");
  ASSERT_TRUE(dialog->IsWindow());
  EXPECT_EQ(Host(*before)->class_name(), "");
  EXPECT_EQ(Host(*owner)->class_name(), "velatest");
  EXPECT_EQ(Host(*dialog)->class_name(), "velatest");
  EXPECT_EQ(Host(*dialog)->title(), "Owned");

  const kd_common::os::ResourceBytes icon = kd_common::os::find_icon_file(107);
  if (icon.data == nullptr) GTEST_SKIP() << "this build carries no icon file";
  const std::string ico(reinterpret_cast<const char*>(icon.data), icon.size);
  ASSERT_TRUE(owner->SetIconFromIcoBytes(ico));
  // The expected sizes are read from the same bytes, so the test holds whatever images the icon
  // file contains. They must arrive complete and in the same order.
  const std::vector<kd_common::IconImage> images =
      kd_common::icon_png_images(ico.data(), ico.size());
  ASSERT_EQ(Host(*owner)->icon_sizes().size(), images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(Host(*owner)->icon_sizes()[i].cx, images[i].side);
    EXPECT_EQ(Host(*owner)->icon_sizes()[i].cy, images[i].side);
  }
  EXPECT_FALSE(owner->SetIconFromIcoBytes("no icon file"));
}

TEST_F(WindowTest, ShowModalReturnsTheNumberCloseCarried) {
  std::unique_ptr<TestDialog> owner = MakeDialog();
  auto dialog = std::make_unique<TestDialog>(temp_.path(), UILIB_ZIP, -1);
  ASSERT_TRUE(dialog->Create(owner.get(), L"Modal", 0, 0));
  dialog->Close(3);  // runs inside the modal loop, before the automatic answer
  EXPECT_EQ(dialog->ShowModal(), 3);
  EXPECT_FALSE(dialog->IsWindow());
  EXPECT_EQ(dialog->destroyed, 1);
  // The owner must take input again once the modal loop is over.
  EXPECT_TRUE(Host(*owner)->sensitive());
}

TEST_F(WindowTest, OffscreenModalAnswersByItselfAfterItsFirstPaint) {
  kd_common::os::set_environment_variable("VELA_UI_DIALOG_ANSWER", "2");
  std::unique_ptr<TestDialog> dialog = MakeDialog();
  EXPECT_EQ(dialog->ShowModal(), 2);
  // Exactly one close with the number from the variable; the paint count below shows that it came
  // after a picture had been drawn.
  EXPECT_EQ(dialog->closes, (std::vector<int>{2}));
  EXPECT_GE(dialog->paints_at_close, 1);
}

TEST_F(WindowTest, OffscreenModalAnswersEvenWhenItIsNeverPainted) {
  // A window of no size is never painted; the answer must not wait for a paint.
  std::string empty = kLayout;
  // Replaces the seven characters of the size. The archive is then written again before MakeDialog
  // reads it.
  empty.replace(empty.find("300,200"), 7, "0,0");
  ASSERT_TRUE(vela_test::WriteZip(temp_.Join("skin.zip"), {{"dialog.xml", empty}}));
  kd_common::os::set_environment_variable("VELA_UI_DIALOG_ANSWER", "1");
  std::unique_ptr<TestDialog> dialog = MakeDialog();
  EXPECT_EQ(dialog->ShowModal(), 1);
  // Zero and not -1: the close did arrive, and no paint came before it.
  EXPECT_EQ(dialog->paints_at_close, 0);
}

TEST_F(WindowTest, AnOwnerThatGoesDuringTheModalLoopIsNotTouchedAfterwards) {
  std::unique_ptr<TestDialog> owner = MakeDialog();
  auto dialog = std::make_unique<TestDialog>(temp_.path(), UILIB_ZIP, -1);
  ASSERT_TRUE(dialog->Create(owner.get(), L"Modal", 0, 0));
  owner->Close(0);   // the owner's native window goes inside the dialog's loop
  // Both closes wait in the queue, the owner's first. When the dialog ends, the owner's native
  // window is already gone, so ShowModal must not try to enable it again.
  dialog->Close(4);
  EXPECT_EQ(dialog->ShowModal(), 4);
  EXPECT_FALSE(owner->IsWindow());
  EXPECT_EQ(owner->destroyed, 1);
}

TEST_F(WindowTest, ClickOnAButtonReachesOnClick) {
  std::unique_ptr<TestDialog> dialog = MakeDialog();
  dialog->ShowWindow(true);
  backend_.RunUntilIdle();  // painted and laid out
  // The point (270, 15) lies inside the close button. The pointer moves there first, as a real
  // mouse would, then presses and releases on the same spot.
  dialog->OnMouse(MouseEvent{MouseAction::kMove, 270, 15});
  dialog->OnMouse(MouseEvent{MouseAction::kDown, 270, 15});
  dialog->OnMouse(MouseEvent{MouseAction::kUp, 270, 15});
  // The click leads to OnClick and from there to Close(7); running the queue lets the close and
  // the destruction happen.
  backend_.RunUntilIdle();
  EXPECT_EQ(dialog->closes, (std::vector<int>{7}));
  EXPECT_FALSE(dialog->IsWindow());
}

TEST_F(WindowTest, EscapeAndReturnDoNothingAltF4ClosesWithZero) {
  std::unique_ptr<TestDialog> dialog = MakeDialog();
  dialog->ShowWindow(true);
  dialog->OnKey(Key::kEscape, false);
  dialog->OnKey(Key::kReturn, false);
  dialog->OnKey(Key::kF4, false);  // F4 without Alt
  // A close is handled from the queue, so the queue is run before checking that none of the three
  // keys caused one.
  backend_.RunUntilIdle();
  EXPECT_TRUE(dialog->IsWindow());
  EXPECT_TRUE(dialog->closes.empty());
  dialog->OnKey(Key::kF4, true);
  backend_.RunUntilIdle();
  EXPECT_EQ(dialog->closes, (std::vector<int>{0}));
  EXPECT_FALSE(dialog->IsWindow());
}

TEST_F(WindowTest, CloseRequestFromTheWindowManagerClosesWithZero) {
  std::unique_ptr<TestDialog> dialog = MakeDialog();
  dialog->OnCloseRequest();
  EXPECT_TRUE(dialog->IsWindow());  // posted, not handled inside the host's callback
  backend_.RunUntilIdle();
  EXPECT_EQ(dialog->closes, (std::vector<int>{0}));
  EXPECT_EQ(dialog->destroyed, 1);
}

TEST_F(WindowTest, MessagesPostedToAWindowThatIsGoneAreDropped) {
  std::unique_ptr<TestDialog> dialog = MakeDialog();
  // The queue keeps its order: message 1 is delivered, the close destroys the window, and message
  // 2 finds it gone. Message 3 is posted when there is no window left at all.
  dialog->PostMsg(kAppMessage, 1);
  dialog->Close(0);
  dialog->PostMsg(kAppMessage, 2);  // arrives after the window was destroyed
  backend_.RunUntilIdle();
  EXPECT_EQ(dialog->custom, (std::vector<int>{1}));
  dialog->PostMsg(kAppMessage, 3);
  backend_.RunUntilIdle();
  EXPECT_EQ(dialog->custom, (std::vector<int>{1}));
  // The object itself gone: the task must not touch it (ASan would tell).
  std::unique_ptr<TestDialog> other = MakeDialog();
  // The message is still queued when its dialog is deleted, so the task must find out that the
  // dialog is gone without reading from it.
  other->PostMsg(kAppMessage, 4);
  other.reset();
  backend_.RunUntilIdle();
}

TEST_F(WindowTest, FallsBackToTheDefaultResourceType) {
  // The first skin is a resource this executable lacks; the fallback is the ZIP file.
  std::unique_ptr<TestDialog> dialog = MakeDialog(UILIB_ZIPRESOURCE, UILIB_ZIP);
  // Asked once, after the first source failed; the button found below proves that the layout came
  // from the ZIP file.
  EXPECT_EQ(dialog->fallback_asked, 1);
  EXPECT_NE(dialog->paint_manager().FindControl(L"close"), nullptr);
}

TEST_F(WindowTest, NoLayoutAtAllShowsTheErrorAndEndsTheProcess) {
  // This style runs the test binary afresh for each child process instead of going on from a bare
  // fork, which is unreliable once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The process must end with code 1 and name the layout on its error output, where gtest looks
  // for the pattern.
  EXPECT_EXIT(
      {
        TestDialog dialog(temp_.path() + "/missing", UILIB_ZIP, -1);
        dialog.Create(nullptr, L"Broken", 0, 0);
      },
      ::testing::ExitedWithCode(1), "dialog.xml");
  // Here both sources fail: the resource does not exist, and the fallback looks for its ZIP file
  // in a missing folder. Trying the fallback must not hide the error.
  EXPECT_EXIT(
      {
        TestDialog dialog(temp_.path() + "/missing", UILIB_ZIPRESOURCE, UILIB_ZIP);
        dialog.Create(nullptr, L"Broken", 0, 0);
      },
      ::testing::ExitedWithCode(1), "dialog.xml");
}

TEST_F(WindowTest, CaptionIsTheTopBandExceptItsButtons) {
  std::unique_ptr<TestDialog> dialog = MakeDialog();
  dialog->ShowWindow(true);
  // The button has no position until the layout has run, and the last check below depends on it.
  backend_.RunUntilIdle();
  EXPECT_TRUE(dialog->IsCaption(5, 5));
  // The band covers rows 0 to 39, so (299, 39) is its last pixel and row 40 is the first one
  // outside.
  EXPECT_TRUE(dialog->IsCaption(299, 39));
  EXPECT_FALSE(dialog->IsCaption(5, 40));
  EXPECT_FALSE(dialog->IsCaption(270, 15));  // the close button takes its press
}

TEST_F(WindowTest, SnapshotsAreWrittenAfterThePaintWithSortableNames) {
  const std::string folder = temp_.Join("shots");
  // The placeholder makes sure that the folder exists before any picture is written, and accounts
  // for one of the three files counted below.
  ASSERT_TRUE(vela_test::WriteFile(folder + "/.keep", ""));
  kd_common::os::set_environment_variable("VELA_UI_SNAPSHOT_DIR", folder.c_str());
  std::unique_ptr<TestDialog> dialog = MakeDialog();
  dialog->ShowWindow(true);
  dialog->RequestSnapshot();
  backend_.RunUntilIdle();
  dialog->RequestSnapshot();
  // Nothing has changed since the first picture, so a new paint has to be forced; the snapshot is
  // written after a paint.
  dialog->host()->Invalidate();
  backend_.RunUntilIdle();
  // Unset before the first assertion that could leave the test early, so later tests write no
  // pictures.
  kd_common::os::unset_environment_variable("VELA_UI_SNAPSHOT_DIR");
  std::vector<std::string> files = vela_test::ListFilesBelow(folder);
  ASSERT_EQ(files.size(), 3u);  // .keep and two pictures
  // The dot sorts before the digits, so the placeholder comes first and the pictures start at
  // index 1.
  EXPECT_EQ(files[0], ".keep");
  for (size_t i = 1; i < files.size(); ++i) {
    // Comparing lengths checks that the number fields are padded to a fixed width. Without the
    // padding, 10 would sort before 9 and the order of names would not follow the order of the
    // pictures.
    EXPECT_EQ(files[i].size(), std::string("0000000000000-0000000-00000-TestDialog.png").size());
    EXPECT_NE(files[i].find("-TestDialog.png"), std::string::npos);
    // Bytes 1 to 3 of a PNG file spell its name, so this shows that a real picture was written.
    EXPECT_EQ(vela_test::ReadFile(folder + "/" + files[i]).compare(1, 3, "PNG"), 0);
  }
  EXPECT_LT(files[1], files[2]);
}

}  // namespace
}  // namespace ui
