// The GTK backend on a private X server. GTK initialises once per process, so the server starts
// in a global environment before the backend exists and every test shares both.
#include "ui_toolkit/gtk/host_gtk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kd_common/os/resource.h"
#include "tests/support/xvfb_session.h"
#include "ui_toolkit/gtk/canvas_cairo.h"
#include "kd_common/icon_file.h"

namespace ui {
namespace {

constexpr int kStartDpi = 120;
// Ticks of 20 ms while waiting for the X server or xsettingsd to answer.
constexpr int kMaxWaitTicks = 250;

vela_test::XvfbSession* g_session = nullptr;
Backend* g_backend = nullptr;
// Written once and never read: an atomic, so that the store stays and the leak checker sees the
// backend as still reachable.
std::atomic<Backend*> g_kept_backend{nullptr};

class GtkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    session_ = std::make_unique<vela_test::XvfbSession>(800, 600, kStartDpi);
    ASSERT_TRUE(session_->ok()) << session_->error();
    setenv("DISPLAY", session_->display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    backend_ = CreateGtkBackend();
    ASSERT_TRUE(backend_) << "GTK cannot open " << session_->display();
    g_session = session_.get();
    g_backend = backend_.get();
  }
  void TearDown() override {
    g_backend = nullptr;
    g_session = nullptr;
    // The backend is kept, and stays reachable: GTK cannot be shut down, and its display must
    // outlive it.
    g_kept_backend = backend_.release();
    session_.reset();
  }

 private:
  std::unique_ptr<vela_test::XvfbSession> session_;
  std::unique_ptr<Backend> backend_;
};

[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new GtkEnvironment);

// Runs the loop until done() holds or the wait runs out; returns done().
bool RunUntil(const std::function<bool()>& done, int max_ticks = kMaxWaitTicks) {
  int ticks = 0;
  uint32_t timer = g_backend->StartTimer(20, [&] {
    if (done() || ++ticks > max_ticks) g_backend->QuitLoop();
  });
  g_backend->RunLoop();
  g_backend->StopTimer(timer);
  return done();
}

class RecordingEvents : public WindowEvents {
 public:
  void OnPaint(Canvas& canvas) override {
    ++paints;
    canvas.FillRect({0, 0, 200, 150}, 0xff20c040);
  }
  void OnMouse(const MouseEvent&) override {}
  void OnKey(Key key, bool alt) override { keys.push_back({key, alt}); }
  void OnCloseRequest() override { ++close_requests; }
  bool IsCaption(int, int) override { return false; }

  int paints = 0;
  int close_requests = 0;
  std::vector<std::pair<Key, bool>> keys;
};

class GtkWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_backend);
    host_ = g_backend->CreateHostWindow(&events_, nullptr, true);
    host_->SetTitle(title_);
    host_->SetBounds({40, 30, 240, 180});
    host_->Show();
    host_->Raise();
    ASSERT_TRUE(RunUntil([this] { return events_.paints > 0; })) << "never painted";
  }
  // The X window id of our window, found by its title.
  std::string WindowId() {
    std::string out;
    g_session->Run({"xdotool", "search", "--name", title_}, &out);
    return out.substr(0, out.find('\n'));
  }

  const std::string title_ = "vela host test";
  RecordingEvents events_;
  std::unique_ptr<HostWindow> host_;
};

TEST_F(GtkWindowTest, ShowsWhatItPaintsWithAnRgbaVisual) {
  std::string png;
  ASSERT_EQ(0, g_session->Run({"import", "-window", "root", "png:-"}, &png));
  std::unique_ptr<Image> screen = DecodePng(png);
  ASSERT_TRUE(screen);
  const auto& picture = static_cast<const CairoImage&>(*screen);
  EXPECT_EQ(0xff20c040u, picture.PixelAt(140, 100));  // inside the window
  EXPECT_EQ(0xff20c040u, picture.PixelAt(40, 30));
  EXPECT_NE(0xff20c040u, picture.PixelAt(39, 30));  // left of it
  EXPECT_NE(0xff20c040u, picture.PixelAt(240, 100));

  std::string id = WindowId();
  ASSERT_FALSE(id.empty());
  std::string info;
  ASSERT_EQ(0, g_session->Run({"xwininfo", "-id", id}, &info));
  EXPECT_NE(std::string::npos, info.find("Depth: 32")) << info;
}

TEST_F(GtkWindowTest, TypedKeysReachOnKeyWithAlt) {
  ASSERT_EQ(0, g_session->Run({"xdotool", "key", "Escape", "alt+F4", "Return", "a"}, nullptr));
  ASSERT_TRUE(RunUntil([this] { return events_.keys.size() >= 4; }));
  std::vector<std::pair<Key, bool>> expected = {
      {Key::kEscape, false}, {Key::kF4, true}, {Key::kReturn, false}, {Key::kOther, false}};
  EXPECT_EQ(expected, events_.keys);
}

TEST_F(GtkWindowTest, InsensitiveWindowTakesNoKeys) {
  host_->SetSensitive(false);
  ASSERT_EQ(0, g_session->Run({"xdotool", "key", "Escape"}, nullptr));
  RunUntil([] { return false; }, 10);  // the Escape arrives while insensitive
  host_->SetSensitive(true);
  host_->Raise();
  ASSERT_EQ(0, g_session->Run({"xdotool", "key", "Return"}, nullptr));
  ASSERT_TRUE(RunUntil([this] { return !events_.keys.empty(); }));
  ASSERT_EQ(1u, events_.keys.size());
  EXPECT_EQ(Key::kReturn, events_.keys[0].first);
}

TEST_F(GtkWindowTest, BoundsFollowSetBounds) {
  host_->SetBounds({100, 120, 260, 220});
  std::string id = WindowId();
  ASSERT_TRUE(RunUntil([&] {
    std::string info;
    g_session->Run({"xwininfo", "-id", id}, &info);
    return info.find("Absolute upper-left X:  100") != std::string::npos &&
           info.find("Width: 160") != std::string::npos;
  }));
  EXPECT_EQ(100, host_->Bounds().left);
  EXPECT_EQ(100, host_->Bounds().height());
}

// What a task bar reads of a window: its title, its class (which a desktop entry's
// StartupWMClass matches) and its icon in every size, as X properties.
TEST(GtkWindowIdentity, TitleClassAndIconSizesReachTheXProperties) {
  const kd_common::os::ResourceBytes icon = kd_common::os::find_icon_file(107);
  ASSERT_NE(icon.data, nullptr);
  std::vector<IconImage> images;
  for (kd_common::IconImage& image : kd_common::icon_png_images(icon.data, icon.size))
    images.push_back(IconImage{image.side, image.side, std::move(image.png)});
  ASSERT_FALSE(images.empty());

  RecordingEvents events;
  std::unique_ptr<HostWindow> host = g_backend->CreateHostWindow(&events, nullptr, false);
  const std::string title = "vela identity test";
  host->SetClass("velatest");
  host->SetTitle(title);
  EXPECT_FALSE(host->SetIconImages({}));
  EXPECT_FALSE(host->SetIconImages({IconImage{16, 16, images[0].png.substr(0, 40)}}));
  EXPECT_TRUE(host->SetIconImages(images));
  host->SetBounds({10, 10, 110, 110});
  host->Show();
  ASSERT_TRUE(RunUntil([&] { return events.paints > 0; })) << "never painted";

  std::string id;
  ASSERT_EQ(0, g_session->Run({"xdotool", "search", "--name", title}, &id));
  id = id.substr(0, id.find('\n'));
  std::string props;
  ASSERT_EQ(0, g_session->Run({"xprop", "-id", id, "WM_CLASS", "_NET_WM_NAME", "_NET_WM_ICON"},
                              &props));
  EXPECT_NE(std::string::npos, props.find("WM_CLASS(STRING) = \"velatest\", \"velatest\""))
      << props.substr(0, 400);
  EXPECT_NE(std::string::npos, props.find("_NET_WM_NAME(UTF8_STRING) = \"" + title + "\""))
      << props.substr(0, 400);
  std::vector<std::string> expected, listed;
  for (const IconImage& image : images)
    expected.push_back(std::to_string(image.width) + " x " + std::to_string(image.height));
  for (size_t at = props.find("Icon ("); at != std::string::npos;
       at = props.find("Icon (", at + 1)) {
    const size_t end = props.find(')', at);
    listed.push_back(props.substr(at + 6, end - at - 6));
  }
  // The property goes to the X server in one request: GDK leaves out the images past what
  // fits (here the 256-pixel one), in the order given, never the small ones a task bar shows.
  ASSERT_LE(listed.size(), expected.size());
  EXPECT_TRUE(std::equal(listed.begin(), listed.end(), expected.begin())) << props.size();
  EXPECT_NE(std::find(listed.begin(), listed.end(), "96 x 96"), listed.end());
}

TEST(GtkScreen, DpiFollowsXsettings) {
  ASSERT_TRUE(g_backend);
  EXPECT_TRUE(RunUntil([] { return g_backend->PrimaryScreen().dpi == kStartDpi; }))
      << g_backend->PrimaryScreen().dpi;
  for (int dpi : {192, 96, 120}) {
    ASSERT_TRUE(g_session->SetDpi(dpi));
    EXPECT_TRUE(RunUntil([dpi] { return g_backend->PrimaryScreen().dpi == dpi; }))
        << "wanted " << dpi << ", got " << g_backend->PrimaryScreen().dpi;
  }
  ScreenInfo screen = g_backend->PrimaryScreen();
  EXPECT_EQ(800, screen.width);
  EXPECT_EQ(600, screen.height);
  EXPECT_EQ(800, screen.work_area.width());
}

TEST(GtkLoop, PostFromAnotherThreadRunsOnTheUiThread) {
  ASSERT_TRUE(g_backend);
  std::vector<int> order;
  std::thread::id ran_on;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) g_backend->Post([&order, i] { order.push_back(i); });
    g_backend->Post([&] {
      ran_on = std::this_thread::get_id();
      g_backend->QuitLoop();
    });
  });
  g_backend->RunLoop();
  poster.join();
  EXPECT_EQ(std::this_thread::get_id(), ran_on);
  ASSERT_EQ(100u, order.size());
  for (int i = 0; i < 100; ++i) EXPECT_EQ(i, order[i]);
}

TEST(GtkLoop, NestedLoopsQuitInnermostFirst) {
  ASSERT_TRUE(g_backend);
  std::vector<std::string> steps;
  g_backend->Post([&] {
    g_backend->Post([&] {
      steps.push_back("inner");
      g_backend->QuitLoop();
    });
    g_backend->RunLoop();
    steps.push_back("inner returned");
    g_backend->QuitLoop();
  });
  g_backend->RunLoop();
  EXPECT_EQ((std::vector<std::string>{"inner", "inner returned"}), steps);
}

TEST(GtkLoop, TimersTickUntilStopped) {
  ASSERT_TRUE(g_backend);
  int ticks = 0;
  uint32_t id = 0;
  id = g_backend->StartTimer(5, [&] {
    if (++ticks == 3) {
      g_backend->StopTimer(id);
      g_backend->Post([] { g_backend->QuitLoop(); });
    }
  });
  EXPECT_NE(0u, id);
  g_backend->RunLoop();
  RunUntil([] { return false; }, 10);  // a timer still running would tick meanwhile
  EXPECT_EQ(3, ticks);
}

}  // namespace
}  // namespace ui
