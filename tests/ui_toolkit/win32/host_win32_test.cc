// The Win32 backend on the desktop it runs on (under Wine: Wine's X11 desktop). One backend for
// the whole process, as in the product; input goes through SendInput and pictures are read back
// from the screen. Off Windows there is nothing to test.
#include <gtest/gtest.h>

#ifdef _WIN32

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ui_toolkit/canvas.h"
#include "ui_toolkit/win32/host_win32.h"
#include "ui_toolkit/win32/host_window_win32.h"

namespace ui {
namespace {

// Ticks of 20 ms while waiting for the system to deliver what was sent.
constexpr int kMaxWaitTicks = 250;
// Both colours have full alpha because ScreenPixel forces the alpha byte to 0xff; a translucent
// colour could never compare equal to what it returns.
constexpr uint32_t kPainted = 0xff20c040;
constexpr uint32_t kBehind = 0xff2040e0;

Backend* TheBackend() {
  // Never destroyed, as in the product: windows of other tests may still be torn down.
  static Backend* const backend = CreateWin32Backend().release();
  return backend;
}

// Runs the loop until done() holds or the wait runs out; returns done().
bool RunUntil(const std::function<bool()>& done, int max_ticks = kMaxWaitTicks) {
  // The condition is polled from a 20 ms timer, so one that holds already still costs a tick. With
  // the default of 250 the loop gives up on tick 251, after about five seconds.
  Backend* backend = TheBackend();
  int ticks = 0;
  const uint32_t timer = backend->StartTimer(20, [&] {
    if (done() || ++ticks > max_ticks) backend->QuitLoop();
  });
  backend->RunLoop();
  // The timer's callback refers to done and ticks on this stack frame, so it has to be stopped
  // before the function returns. The condition is then evaluated once more, so it must be free of
  // side effects.
  backend->StopTimer(timer);
  return done();
}

// The condition never holds, so the loop runs until the limit is passed: Pump(5) quits on the
// sixth tick, about 120 ms later. Tests use it to let late events arrive, or to show that none do.
void Pump(int ticks) {
  RunUntil([] { return false; }, ticks);
}

// Counts and stores what a window reports, for tests to poll through RunUntil. A window calls back
// into this object while the loop runs, so tests declare it before the window and it is destroyed
// after it.
class RecordingEvents : public WindowEvents {
 public:
  explicit RecordingEvents(uint32_t colour = kPainted) : colour_(colour) {}
  // The left half in colour, the right half left transparent.
  void OnPaint(Canvas& canvas) override {
    ++paints;
    // The right and bottom edges are exclusive. In the fixture's window at (40, 30), 200 by 150,
    // this fills screen x 40 to 139 and y 30 to 179.
    canvas.FillRect({0, 0, 100, 150}, colour_);
  }
  void OnMouse(const MouseEvent& event) override {
    // The number of moves the system delivers is not predictable. Without them, tests can compare
    // presses, releases, wheel steps and leaves by index.
    if (event.action != MouseAction::kMove) mouse.push_back(event);
  }
  void OnKey(Key key, bool alt) override { keys.push_back({key, alt}); }
  void OnCloseRequest() override { ++close_requests; }
  // The top 20 client rows act as a title bar. For the fixture's window, whose top is at 30, that
  // is screen y 30 to 49, so tests that want ordinary clicks press below it.
  bool IsCaption(int, int y) override { return y < 20; }

  int paints = 0;
  int close_requests = 0;
  std::vector<MouseEvent> mouse;
  std::vector<std::pair<Key, bool>> keys;

 private:
  uint32_t colour_;
};

// The cast is unchecked and relies on the window coming from the Win32 backend. The result is null
// once the system has destroyed the native window.
HWND Handle(const std::unique_ptr<HostWindow>& host) {
  return static_cast<Win32Window*>(host.get())->hwnd();
}

// The screen's pixel at (x, y) as 0xffRRGGBB; 0 when the screen cannot be read.
uint32_t ScreenPixel(int x, int y) {
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  // A bitmap of one pixel at 32 bits, whose memory can be read directly through bits. With a
  // single row, its bottom-up order makes no difference.
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = 1;
  info.bmiHeader.biHeight = 1;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  uint32_t pixel = 0;
  // CAPTUREBLT: layered windows are part of the picture.
  if (BitBlt(memory, 0, 0, 1, 1, screen, x, y, SRCCOPY | CAPTUREBLT)) {
    // GDI may batch drawing calls, so the copy has to be flushed before the bitmap's memory is
    // read behind its back.
    GdiFlush();
    // A BI_RGB pixel reads as 0x00RRGGBB with the top byte unused; setting that byte makes the
    // value comparable with the colour constants.
    pixel = *static_cast<uint32_t*>(bits) | 0xff000000;
  }
  // A bitmap cannot be deleted while it is selected into a device context, so the previous one
  // goes back first.
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixel;
}

// Wine's ntdll exports this function and the one in Windows does not, so its presence tells the
// two apart.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// All strokes go into one SendInput call, so no other input can come between them. They reach
// whichever window has the keyboard focus, which is why tests raise their window first.
void SendKeys(const std::vector<std::pair<WORD, bool>>& strokes) {  // (key, released)
  std::vector<INPUT> inputs;
  for (const auto& [key, released] : strokes) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = released ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(input);
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

void Tap(WORD key) { SendKeys({{key, false}, {key, true}}); }

// flags: MOUSEEVENTF_LEFTDOWN and the like; the pointer moves to (x, y) on the screen first.
void SendMouse(int x, int y, DWORD flags = 0, DWORD wheel = 0) {
  INPUT input = {};
  input.type = INPUT_MOUSE;
  // Absolute coordinates run from 0 to 65535 across the primary screen, and dividing by the width
  // less one puts the last pixel at 65535. On a screen 1920 wide, x = 100 becomes 6553500 / 1919 =
  // 3415.
  input.mi.dx = x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1);
  input.mi.dy = y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1);
  // Holds the wheel distance when the wheel flag is set. The field is unsigned, so a backward turn
  // is passed as a negative number cast to DWORD.
  input.mi.mouseData = wheel;
  input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | flags;
  SendInput(1, &input, sizeof(input));
}

// Gives each test a new layered window without an owner, on the backend that the process shares.
// The events object is declared before the window and therefore outlives it.
class HostWindowWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TheBackend());
    host_ = TheBackend()->CreateHostWindow(&events_, nullptr, true);
    ASSERT_TRUE(host_);
    host_->SetTitle("vela host test");
    host_->SetBounds({40, 30, 240, 180});
    host_->Show();
    host_->Raise();
    ASSERT_TRUE(RunUntil([this] { return events_.paints > 0; })) << "never painted";
    // The paint count rises inside OnPaint, before the picture is on the screen. The extra ticks
    // let the picture and the activation arrive before a test reads pixels or sends keys.
    Pump(5);
  }

  RecordingEvents events_;
  std::unique_ptr<HostWindow> host_;
};

TEST_F(HostWindowWin32, ShowsWhatItPaintsWithPerPixelAlpha) {
  // A plain window under the layered window's transparent right half (x 140 to 240).
  RecordingEvents behind_events(kBehind);
  std::unique_ptr<HostWindow> behind =
      TheBackend()->CreateHostWindow(&behind_events, nullptr, false);
  ASSERT_TRUE(behind);
  // Covers screen x 140 to 239, exactly the transparent half. Its own fill reaches from y 20 to
  // 169, so the point (180, 100) checked below lies in kBehind.
  behind->SetBounds({140, 20, 240, 220});
  behind->Show();
  ASSERT_TRUE(RunUntil([&] { return behind_events.paints > 0; }));
  // The window behind was shown last and may lie on top, so the host is raised again before any
  // pixel is read.
  host_->Raise();
  Pump(10);
  EXPECT_TRUE(GetWindowLongW(Handle(host_), GWL_EXSTYLE) & WS_EX_LAYERED);
  // The first and last painted pixels, then one pixel to the left and one below. A picture shifted
  // or scaled by a single pixel would fail one of these.
  EXPECT_EQ(kPainted, ScreenPixel(40, 30));
  EXPECT_EQ(kPainted, ScreenPixel(139, 179));
  EXPECT_NE(kPainted, ScreenPixel(39, 30));
  EXPECT_NE(kPainted, ScreenPixel(40, 180));
  EXPECT_EQ(Handle(host_), WindowFromPoint(POINT{60, 100}));
  // Where nothing was painted Windows shows what is behind and hands the point (and its
  // clicks) to the window there. Wine does neither through its API (it reads such pixels
  // black); on its X11 desktop they do show what is behind, as a screenshot of the root window
  // shows.
  if (!UnderWine()) {
    EXPECT_EQ(kBehind, ScreenPixel(180, 100));
    EXPECT_EQ(Handle(behind), WindowFromPoint(POINT{180, 100}));
  }
}

TEST_F(HostWindowWin32, PlainWindowPaintsThroughWmPaint) {
  RecordingEvents plain_events;
  std::unique_ptr<HostWindow> plain = TheBackend()->CreateHostWindow(&plain_events, nullptr, false);
  ASSERT_TRUE(plain);
  // The window is 100 by 100, so the recorder's 100 by 150 fill covers it completely. It also lies
  // clear of the fixture's window, so (450, 350) can show nothing of that one.
  plain->SetBounds({400, 300, 500, 400});
  plain->Show();
  plain->Raise();
  ASSERT_TRUE(RunUntil([&] { return plain_events.paints > 0; }));
  Pump(5);
  EXPECT_FALSE(GetWindowLongW(Handle(plain), GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_EQ(kPainted, ScreenPixel(450, 350));
  // The count is taken after the pump, so a late paint from showing the window is not mistaken for
  // the answer to Invalidate.
  const int paints = plain_events.paints;
  plain->Invalidate();
  EXPECT_TRUE(RunUntil([&] { return plain_events.paints > paints; }));
}

TEST_F(HostWindowWin32, TypedKeysReachOnKeyWithAlt) {
  Tap(VK_ESCAPE);
  // Alt is held down around F4. That must give a single entry with the alt flag set, and none for
  // the Alt key itself.
  SendKeys({{VK_MENU, false}, {VK_F4, false}, {VK_F4, true}, {VK_MENU, true}});
  Tap(VK_RETURN);
  Tap('A');
  // Waiting for at least four entries, not exactly four, lets the comparison below report a
  // surplus key instead of timing out.
  ASSERT_TRUE(RunUntil([this] { return events_.keys.size() >= 4; }));
  const std::vector<std::pair<Key, bool>> expected = {
      {Key::kEscape, false}, {Key::kF4, true}, {Key::kReturn, false}, {Key::kOther, false}};
  EXPECT_EQ(expected, events_.keys);
  // Windows' default handling turns Alt+F4 into a close command that arrives as a later message,
  // so it gets time to show up before the count is checked.
  Pump(5);
  EXPECT_EQ(0, events_.close_requests) << "Alt+F4 is the toolkit's to act on, once";
}

TEST_F(HostWindowWin32, InsensitiveWindowTakesNoInput) {
  host_->SetSensitive(false);
  EXPECT_FALSE(IsWindowEnabled(Handle(host_)));
  Tap(VK_ESCAPE);
  SendMouse(100, 100, MOUSEEVENTF_LEFTDOWN);
  SendMouse(100, 100, MOUSEEVENTF_LEFTUP);
  // That input does not arrive can only be shown by waiting a while; these ticks would deliver it
  // if the window still took any.
  Pump(10);
  EXPECT_TRUE(events_.keys.empty());
  EXPECT_TRUE(events_.mouse.empty());
  host_->SetSensitive(true);
  // A disabled window does not keep the keyboard focus, so it has to be raised again before the
  // next key is sent.
  host_->Raise();
  Pump(5);
  Tap(VK_RETURN);
  ASSERT_TRUE(RunUntil([this] { return !events_.keys.empty(); }));
  // Return being the first entry also shows that the earlier Escape was dropped, not held back
  // until the window was enabled.
  EXPECT_EQ(Key::kReturn, events_.keys[0].first);
}

TEST_F(HostWindowWin32, MouseArrivesInClientCoordinates) {
  // Client coordinates are the screen's less the window's corner at (40, 30): (100, 100) becomes
  // (60, 70) and (110, 105) becomes (70, 75). Windows reports wheel messages in screen
  // coordinates, unlike button messages, so the wheel entries check a conversion of their own.
  SendMouse(100, 100);
  SendMouse(100, 100, MOUSEEVENTF_LEFTDOWN);
  SendMouse(110, 105, MOUSEEVENTF_LEFTUP);
  SendMouse(110, 105, MOUSEEVENTF_WHEEL, static_cast<DWORD>(WHEEL_DELTA));
  SendMouse(110, 105, MOUSEEVENTF_WHEEL, static_cast<DWORD>(-WHEEL_DELTA));
  ASSERT_TRUE(RunUntil([this] { return events_.mouse.size() >= 4; }));
  const std::pair<MouseAction, POINT> expected[] = {{MouseAction::kDown, {60, 70}},
                                                    {MouseAction::kUp, {70, 75}},
                                                    {MouseAction::kWheelUp, {70, 75}},
                                                    {MouseAction::kWheelDown, {70, 75}}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(expected[i].first, events_.mouse[i].action) << i;
    EXPECT_EQ(expected[i].second.x, events_.mouse[i].x) << i;
    EXPECT_EQ(expected[i].second.y, events_.mouse[i].y) << i;
  }
  // The point lies outside the window, which spans x 40 to 239. The recorder filters out moves but
  // keeps the leave, so it must become the last entry.
  SendMouse(600, 500);
  EXPECT_TRUE(RunUntil([this] {
    return !events_.mouse.empty() && events_.mouse.back().action == MouseAction::kLeave;
  }));
}

TEST_F(HostWindowWin32, CaptionDragMovesTheWindow) {
  // The system's move loop runs inside the press: the rest of the drag comes from elsewhere.
  std::atomic<bool> done{false};
  // The press at (60, 40) is client (20, 10), inside the caption. Ten steps of (10, 5) end at
  // (160, 90), so the window moves by (100, 50), from (40, 30) to (140, 80).
  std::thread hand([&done] {
    SendMouse(60, 40);
    Sleep(50);
    SendMouse(60, 40, MOUSEEVENTF_LEFTDOWN);
    for (int step = 1; step <= 10; ++step) {
      // The pauses give the move loop time to take each step as a move of its own.
      Sleep(30);
      SendMouse(60 + 10 * step, 40 + 5 * step);
    }
    Sleep(50);
    SendMouse(160, 90, MOUSEEVENTF_LEFTUP);
    done = true;
  });
  const bool moved = RunUntil([&] { return done && host_->Bounds().left == 140; });
  // The thread writes to done on this stack frame, so it is joined before any check, whether or
  // not the wait succeeded.
  hand.join();
  Pump(5);
  EXPECT_TRUE(moved) << host_->Bounds().left << "," << host_->Bounds().top;
  EXPECT_EQ(80, host_->Bounds().top);
  EXPECT_EQ(200, host_->Bounds().width());
  RECT rect = {};
  GetWindowRect(Handle(host_), &rect);
  EXPECT_EQ(140, rect.left);
  for (const MouseEvent& event : events_.mouse)
    EXPECT_NE(MouseAction::kDown, event.action) << "a press in the caption moves, it is no click";
}

TEST_F(HostWindowWin32, CloseFromTheSystemOnlyAsks) {
  // The two ways the system asks for a close: the message itself and the system menu's command.
  // Each must be reported exactly once, which makes two.
  PostMessageW(Handle(host_), WM_CLOSE, 0, 0);
  PostMessageW(Handle(host_), WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(RunUntil([this] { return events_.close_requests == 2; }));
  // A request alone must not destroy or hide anything; that decision is left to whoever receives
  // OnCloseRequest.
  EXPECT_TRUE(IsWindow(Handle(host_)));
  EXPECT_TRUE(host_->IsVisible());
}

TEST_F(HostWindowWin32, BoundsFollowSetBoundsAndMinimiseKeepsThem) {
  host_->SetBounds({100, 120, 260, 220});
  RECT rect = {};
  // No loop runs between SetBounds and this call, so the native window must have moved by the time
  // SetBounds returns.
  GetWindowRect(Handle(host_), &rect);
  EXPECT_EQ(100, rect.left);
  EXPECT_EQ(120, rect.top);
  EXPECT_EQ(160, rect.right - rect.left);
  EXPECT_EQ(100, rect.bottom - rect.top);
  EXPECT_EQ(100, host_->Bounds().height());
  host_->Minimize();
  EXPECT_TRUE(RunUntil([this] { return IsIconic(Handle(host_)) != 0; }));
  // Windows parks a minimised window at coordinates far off the screen. Bounds must go on
  // reporting the last normal position, and the window still counts as visible.
  EXPECT_EQ(100, host_->Bounds().left);
  EXPECT_TRUE(host_->IsVisible());
  host_->Raise();
  EXPECT_TRUE(RunUntil([this] { return !IsIconic(Handle(host_)); }));
  EXPECT_EQ(120, host_->Bounds().top);
  host_->Hide();
  EXPECT_FALSE(host_->IsVisible());
}

TEST_F(HostWindowWin32, OwnerGetsTheActivationBackFromItsModalDialog) {
  RecordingEvents dialog_events;
  std::unique_ptr<HostWindow> dialog =
      TheBackend()->CreateHostWindow(&dialog_events, host_.get(), false);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(Handle(host_), GetWindow(Handle(dialog), GW_OWNER));
  dialog->SetBounds({60, 60, 160, 120});
  // The order used for a modal dialog: the owner is disabled before the dialog appears, so the two
  // never take input together.
  host_->SetSensitive(false);
  dialog->Show();
  dialog->Raise();
  ASSERT_TRUE(RunUntil([&] { return GetActiveWindow() == Handle(dialog); }));
  // Windows does not hand the activation to a disabled window. The dialog's teardown therefore has
  // to enable the owner before the native window goes, or some other window would be activated;
  // the test itself has not enabled it yet.
  dialog.reset();
  EXPECT_TRUE(IsWindowEnabled(Handle(host_))) << "enabled before its dialog went";
  EXPECT_TRUE(RunUntil([this] { return GetActiveWindow() == Handle(host_); }));
  host_->SetSensitive(true);
}

TEST_F(HostWindowWin32, AWindowDestroyedWithItsOwnerLeavesAHarmlessObject) {
  RecordingEvents owned_events;
  std::unique_ptr<HostWindow> owned =
      TheBackend()->CreateHostWindow(&owned_events, host_.get(), false);
  ASSERT_TRUE(owned);
  owned->Show();
  host_.reset();  // the system destroys the owned window with it
  // The native window went without its object being asked, so the object must have noticed and
  // cleared its handle. The calls below then have to do nothing.
  EXPECT_EQ(nullptr, Handle(owned));
  owned->SetBounds({0, 0, 10, 10});
  owned->Invalidate();
  owned->Raise();
  EXPECT_FALSE(owned->IsVisible());
  Pump(5);
  // The owned window was shown, but no loop ran before its owner went, so it never had a chance to
  // paint.
  EXPECT_EQ(0, owned_events.paints);
}

TEST_F(HostWindowWin32, IconFromIcoOrPngOnly) {
  const std::string folder = ::testing::TempDir();
  const std::string png = folder + "/host_win32_icon.png";
  ASSERT_TRUE(RenderToPng(
      32, 32,
      [](Canvas& canvas) {
        canvas.FillRect({0, 0, 32, 32}, kPainted);
      },
      png));
  std::string png_bytes;
  {
    std::unique_ptr<FILE, int (*)(FILE*)> in(fopen(png.c_str(), "rb"), fclose);
    ASSERT_TRUE(in);
    char buffer[4096];
    size_t count = 0;
    while ((count = fread(buffer, 1, sizeof(buffer), in.get())) > 0)
      png_bytes.append(buffer, count);
  }
  // An .ico holding that PNG as its one 32x32 entry.
  std::string ico("\0\0\1\0\1\0", 6);
  // The image starts right after the 6-byte header and the single 16-byte entry, at byte 22. Size
  // is stored low byte first, so 300 would become 44, 1, 0, 0.
  const uint32_t size = static_cast<uint32_t>(png_bytes.size()), offset = 6 + 16;
  const char entry[16] = {32,
                          32,
                          0,
                          0,
                          1,
                          0,
                          32,
                          0,
                          static_cast<char>(size),
                          static_cast<char>(size >> 8),
                          static_cast<char>(size >> 16),
                          static_cast<char>(size >> 24),
                          static_cast<char>(offset),
                          0,
                          0,
                          0};
  // The length is given explicitly because the entry contains zero bytes, at which a C string
  // would end.
  ico.append(entry, 16);
  ico += png_bytes;
  const std::string ico_path = folder + "/host_win32_icon.ico";
  const std::string junk_path = folder + "/host_win32_icon.txt";
  const std::string broken_path = folder + "/host_win32_broken.ico";
  // The broken file keeps the first 30 bytes: the 22 bytes of header and entry, and 8 bytes of the
  // image. Its directory is intact and promises more data than follows.
  struct File {
    const std::string& path;
    std::string bytes;
  } files[] = {{ico_path, ico}, {junk_path, "not an icon"}, {broken_path, ico.substr(0, 30)}};
  for (const File& file : files) {
    // Each file is closed at the end of its round, so its bytes are written out before the window
    // reads it.
    std::unique_ptr<FILE, int (*)(FILE*)> out(fopen(file.path.c_str(), "wb"), fclose);
    ASSERT_TRUE(out);
    fwrite(file.bytes.data(), 1, file.bytes.size(), out.get());
  }
  EXPECT_TRUE(host_->SetIconFromFile(png));
  EXPECT_TRUE(host_->SetIconFromFile(ico_path));
  // One image of 32x32 must serve both as the large and as the small icon.
  EXPECT_NE(0, SendMessageW(Handle(host_), WM_GETICON, ICON_BIG, 0));
  EXPECT_NE(0, SendMessageW(Handle(host_), WM_GETICON, ICON_SMALL, 0));
  EXPECT_FALSE(host_->SetIconFromFile(junk_path));
  EXPECT_FALSE(host_->SetIconFromFile(broken_path));
  EXPECT_FALSE(host_->SetIconFromFile(folder));
  EXPECT_FALSE(host_->SetIconFromFile(folder + "/missing.ico"));
}

TEST(HostScreenWin32, DescribesThePrimaryMonitor) {
  ASSERT_TRUE(TheBackend());
  const ScreenInfo screen = TheBackend()->PrimaryScreen();
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), screen.width);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), screen.height);
  RECT work = {};
  // The work area is the screen less the taskbar and other docked bars, so it can be smaller than
  // the monitor.
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_EQ(work.right - work.left, screen.work_area.width());
  EXPECT_EQ(work.bottom - work.top, screen.work_area.height());
  HDC dc = GetDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), screen.dpi);
  ReleaseDC(nullptr, dc);
}

TEST(HostLoopWin32, PostsFromOtherThreadsRunInOrderOnTheUiThread) {
  Backend* backend = TheBackend();
  ASSERT_TRUE(backend);
  constexpr int kThreads = 4;
  // Windows holds 10000 posted messages per thread by default, so a backend that posted one
  // message per task would lose some here.
  constexpr int kTasksEach = 3000;  // 12000 tasks: more than a thread's message queue holds
  // Needs no lock: the posting threads merely queue tasks, and the tasks that append all run on
  // this thread.
  std::vector<std::pair<int, int>> arrived;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([backend, &arrived, t] {
      for (int i = 0; i < kTasksEach; ++i)
        backend->Post([&arrived, t, i] { arrived.push_back({t, i}); });
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::thread::id ran_on;
  // Posted after the joins, so it is last in the queue; by the time it quits the loop, all the
  // other tasks must have run.
  backend->Post([&] {
    ran_on = std::this_thread::get_id();
    backend->QuitLoop();
  });
  backend->RunLoop();
  EXPECT_EQ(std::this_thread::get_id(), ran_on);
  ASSERT_EQ(size_t{kThreads * kTasksEach}, arrived.size());
  // Holds the index expected next from each thread. Threads may interleave, so (0,0), (1,0), (0,1)
  // passes, but (0,1) before (0,0) fails.
  std::vector<int> next(kThreads, 0);
  for (const auto& [thread, index] : arrived) {
    ASSERT_EQ(next[thread], index) << "thread " << thread;
    ++next[thread];
  }
}

TEST(HostLoopWin32, NestedLoopsQuitInnermostFirst) {
  Backend* backend = TheBackend();
  ASSERT_TRUE(backend);
  std::vector<std::string> steps;
  // The outer loop runs this task, which starts a loop of its own. The innermost task quits twice:
  // the first call ends the nested loop, the second is kept for the outer one. The outer loop then
  // returns before it reaches the task posted last.
  backend->Post([&] {
    backend->Post([&] {
      steps.push_back("inner");
      backend->QuitLoop();
      backend->QuitLoop();  // meant for the loop around
    });
    backend->RunLoop();
    steps.push_back("inner returned");
    backend->Post([&] { steps.push_back("outer still running"); });
  });
  backend->RunLoop();
  EXPECT_EQ((std::vector<std::string>{"inner", "inner returned"}), steps);
  // That remaining task refers to steps, so it has to run while steps still exists.
  Pump(2);  // runs what was left queued
}

TEST(HostLoopWin32, TimersTickUntilStoppedEvenFromTheirOwnTick) {
  Backend* backend = TheBackend();
  ASSERT_TRUE(backend);
  int ticks = 0;
  uint32_t id = 0;
  // The callback takes id by reference because its value is known only once StartTimer has
  // returned. Ticks come from the loop, which starts later, so they see the assigned number.
  id = backend->StartTimer(5, [&] {
    if (++ticks == 3) {
      // Stops the timer while its own callback is running, so the callback and what it captured
      // must survive until it returns.
      backend->StopTimer(id);
      backend->Post([backend] { backend->QuitLoop(); });
    }
  });
  EXPECT_NE(0u, id);
  backend->RunLoop();
  Pump(10);  // a timer still running would tick meanwhile
  EXPECT_EQ(3, ticks);
  backend->StopTimer(id);  // stopping twice is harmless
  backend->StopTimer(0);
}

TEST(HostLoopWin32, TasksLeftWhenABackendGoesAreDestroyedNotLeaked) {
  std::unique_ptr<Backend> second = CreateWin32Backend();
  ASSERT_TRUE(second);
  auto token = std::make_shared<int>(0);
  for (int i = 0; i < 10; ++i) second->Post([token] { ++*token; });
  second->StartTimer(10, [token] { ++*token; });
  // One reference is held here, ten by the queued tasks and one by the timer's callback.
  EXPECT_EQ(12, token.use_count());
  second.reset();
  EXPECT_EQ(1, token.use_count());
  // No loop ran for this backend, and its destruction must discard the tasks without running them:
  // the count stays at zero.
  EXPECT_EQ(0, *token);
}

}  // namespace
}  // namespace ui

#else  // !_WIN32

TEST(HostWin32, NeedsWindows) { GTEST_SKIP() << "Win32 windows exist on Windows only"; }

#endif  // _WIN32
