// The launch animation: its attributes, the frame cycle driven by timer ticks, the rewriting of
// the image's source, and the placement in the middle of the window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarn_launcher/wnd/frame_image_ui.h"
#include "wnd_fixture.h"

namespace vela_test {
namespace {

// Frame 0 is already selected here, so a first tick on this strip writes back the same text. Only
// from the second tick on does the source show that the animation moved.
constexpr const wchar_t* kStrip =
    L"file='framework/launch_update_frame.png' source='0,0,360,360' fade='255'";

class FrameImage : public ControlTree {
 protected:
  // Builds the animation as the launch page would size it. The "frame" attribute is the index of
  // the last frame, not a count: 22 means 23 frames. Returns null when the control can't be built,
  // so callers assert on the result before using it.
  FrameImageUI* MakeFrame(int last_frame) {
    FrameImageUI* frame = Build<FrameImageUI>(L"FrameImage", L"launch_frame", L"");
    if (!frame) return nullptr;
    frame->SetFixedWidth(180);
    frame->SetFixedHeight(180);
    // The size of one frame in the image file, twice the control's own 180. Source rectangles
    // therefore advance by 360 a frame, whatever the control measures.
    frame->SetAttribute(L"default_width", L"360");
    frame->SetAttribute(L"default_height", L"360");
    frame->SetAttribute(L"frame", std::to_wstring(last_frame));
    frame->SetAttribute(L"interval", L"40");
    frame->SetBkImage(kStrip);
    return frame;
  }
  // The source shown after each of count ticks.
  std::vector<std::wstring> Tick(FrameImageUI* frame, int count) {
    // Entry i holds the source after tick i + 1. When the control has no running timer the tick is
    // not delivered, and the same source is simply recorded again.
    std::vector<std::wstring> shown;
    for (int i = 0; i < count; ++i) {
      manager_.FireTimer(frame, FrameImageUI::TIMER_FRAME);
      shown.push_back(frame->GetBkImage());
    }
    return shown;
  }
  // Frames lie side by side in one row, so only left and right vary: frame 2 is Source(720, 1080).
  // The rest must match kStrip to the letter, because the tests compare whole descriptions.
  static std::wstring Source(int left, int right) {
    return L"file='framework/launch_update_frame.png' source='" + std::to_wstring(left) +
           L",0," + std::to_wstring(right) + L",360' fade='255'";
  }
};

TEST_F(FrameImage, ACycleShowsEveryFrameOnceAndTheLastOneTickLonger) {
  FrameImageUI* frame = MakeFrame(22);
  ASSERT_NE(frame, nullptr);
  frame->Play(true);
  // One cycle is 24 ticks: 23 that draw frames 0 to 22 and one that only rewinds. The two extra
  // ticks reach into the second cycle.
  const std::vector<std::wstring> shown = Tick(frame, 24 + 2);
  for (int i = 0; i <= 22; ++i) EXPECT_EQ(shown[i], Source(i * 360, (i + 1) * 360)) << i;
  // Tick 24 starts over without drawing: frame 22 stays.
  EXPECT_EQ(shown[23], Source(22 * 360, 23 * 360));
  EXPECT_EQ(shown[24], Source(0, 360));
  EXPECT_EQ(shown[25], Source(360, 720));
}

TEST_F(FrameImage, StopEndsTheTicksAndPlayStartsFromTheFirstFrame) {
  FrameImageUI* frame = MakeFrame(22);
  ASSERT_NE(frame, nullptr);
  frame->Play(true);
  EXPECT_TRUE(frame->IsPlaying());
  // Five ticks end on frame 4, source 1440 to 1800, so a restart can be told from a standstill.
  Tick(frame, 5);
  frame->Stop();
  EXPECT_FALSE(frame->IsPlaying());
  // Read after Stop, so the check covers only what later ticks do to the image.
  const std::wstring stopped_at = frame->GetBkImage();
  Tick(frame, 3);
  EXPECT_EQ(frame->GetBkImage(), stopped_at);
  frame->Play(true);
  // Had the position survived Stop, this tick would show frame 5, 1800 to 2160.
  EXPECT_EQ(Tick(frame, 1)[0], Source(0, 360));
}

// No "frame" attribute is set, so there is nothing to cycle through. IsPlaying still turns true:
// it reports that Play was called, not that a timer runs.
TEST_F(FrameImage, WithASingleFramePlayStartsNoTimer) {
  FrameImageUI* frame = Build<FrameImageUI>(L"FrameImage", L"launch_frame", L"");
  ASSERT_NE(frame, nullptr);
  frame->SetBkImage(kStrip);
  frame->Play(true);
  EXPECT_TRUE(frame->IsPlaying());
  Tick(frame, 3);
  EXPECT_EQ(frame->GetBkImage(), kStrip);
}

// Without default_width and default_height the frame takes the control's 100 x 50, not the 1 x 1
// of the initial source. The second tick shows frame 1, so left is 1 * 100 and right 2 * 100.
TEST_F(FrameImage, AFrameSizeOfZeroIsTheControlsOwnSize) {
  FrameImageUI* frame = Build<FrameImageUI>(L"FrameImage", L"launch_frame", L"");
  ASSERT_NE(frame, nullptr);
  frame->SetFixedWidth(100);
  frame->SetFixedHeight(50);
  frame->SetAttribute(L"frame", L"3");
  frame->SetBkImage(L"file='strip.png' source='0,0,1,1'");
  frame->Play(true);
  Tick(frame, 2);
  EXPECT_EQ(frame->GetBkImage(), L"file='strip.png' source='100,0,200,50'");
}

// ReplaceSource returns an empty string when it finds no source value, and the tick stores that
// result as the background. A layout that leaves out the source thus loses its image once the
// animation runs.
TEST_F(FrameImage, ADescriptionWithoutASourceIsEmptiedOnTheFirstTick) {
  FrameImageUI* frame = MakeFrame(22);
  ASSERT_NE(frame, nullptr);
  frame->SetBkImage(L"file='framework/launch_update_frame.png'");
  frame->Play(true);
  Tick(frame, 1);
  EXPECT_EQ(frame->GetBkImage(), L"");
}

// One attribute applied on top of a control whose last frame is already 4, with the state expected
// afterwards. Rows that leave a property alone expect the earlier value, or the default interval
// of 50.
struct AttributeCase {
  const wchar_t* name;
  const wchar_t* value;
  int last_frame;
  float interval;
  bool timer;  // a tick reaches the control after the attribute
};

class FrameAttributes : public FrameImage, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(FrameAttributes, AreReadAsTheLayoutMeansThem) {
  FrameImageUI* frame = Build<FrameImageUI>(L"FrameImage", L"launch_frame", L"");
  ASSERT_NE(frame, nullptr);
  frame->SetFixedWidth(10);
  frame->SetAttribute(L"frame", L"4");
  frame->SetBkImage(L"file='s.png' source='0,0,10,10'");
  frame->SetAttribute(GetParam().name, GetParam().value);
  EXPECT_EQ(frame->last_frame(), GetParam().last_frame);
  EXPECT_FLOAT_EQ(frame->interval(), GetParam().interval);
  // Play is not called here, so only autoplay can have started the timer. Two ticks are needed:
  // the first selects 0 to 10, as the initial source does, and the second moves on to 10 to 20.
  Tick(frame, 2);
  EXPECT_EQ(frame->GetBkImage() != L"file='s.png' source='0,0,10,10'", GetParam().timer);
}

// A last frame of 0 or less is refused and the 4 stays. The interval keeps its fraction, and
// autoplay accepts exactly "true", neither "True" nor "1".
INSTANTIATE_TEST_SUITE_P(
    Values, FrameAttributes,
    ::testing::Values(AttributeCase{L"frame", L"0", 4, 50.0f, false},
                      AttributeCase{L"frame", L"-3", 4, 50.0f, false},
                      AttributeCase{L"frame", L"22", 22, 50.0f, false},
                      AttributeCase{L"interval", L"40.9", 4, 40.9f, false},
                      AttributeCase{L"autoplay", L"true", 4, 50.0f, true},
                      AttributeCase{L"autoplay", L"True", 4, 50.0f, false},
                      AttributeCase{L"autoplay", L"1", 4, 50.0f, false}));

struct PeriodCase {
  float interval;
  uint32_t period;
};

TEST(FrameTimerPeriod, IsTheIntervalInWholeMillisecondsWithinBounds) {
  // The fraction is dropped, not rounded: 40.9 gives 40. Results stay between 16 and 60000, which
  // also covers -7, a value C++ can't convert to an unsigned integer with a defined result.
  const PeriodCase cases[] = {{40.9f, 40}, {40.0f, 40}, {50.0f, 50}, {16.9f, 16},
                              {1.5f, 16},  {0.0f, 16},  {-7.0f, 16}, {1e9f, 60000}};
  for (const PeriodCase& c : cases) EXPECT_EQ(FrameImageUI::TimerPeriod(c.interval), c.period);
}

struct ReplaceCase {
  const wchar_t* description;
  const wchar_t* result;
};

TEST(FrameSourceReplacement, ReplacesTheLastSourceValueOrEmptiesTheDescription) {
  // With two sources only the later one changes. An empty value, a missing closing quote and a
  // missing value all count as no source, so the result is empty rather than half rewritten.
  const ReplaceCase cases[] = {
      {L"file='a.png' source='0,0,1,1' fade='255'", L"file='a.png' source='9,9,9,9' fade='255'"},
      {L"source='1,1,1,1' file='a.png' source='0,0,1,1'",
       L"source='1,1,1,1' file='a.png' source='9,9,9,9'"},
      {L"file='a.png'", L""},
      {L"file='a.png' source=''", L""},
      {L"file='a.png' source='0,0", L""},
      {L"file='a.png' source", L""},
      {L"", L""},
  };
  for (const ReplaceCase& c : cases) {
    EXPECT_EQ(FrameImageUI::ReplaceSource(c.description, L"9,9,9,9"), c.result) << c.description;
  }
}

}  // namespace
}  // namespace vela_test

namespace vela_test {
namespace {

// Window and control sizes are in scaled pixels, scale is in percent, and x and y are expected in
// unscaled units.
struct CenterCase {
  int window_width, window_height, fixed_width, fixed_height, scale;
  int x, y;
};

TEST(FrameCenter, PutsTheControlInTheMiddleInUnscaledUnits) {
  const CenterCase cases[] = {
      {180, 180, 180, 180, 100, 0, 0},        // the launch page: the animation fills it
      {225, 225, 225, 225, 125, 0, 0},
      {360, 360, 360, 360, 200, 0, 0},
      {730, 500, 180, 180, 100, 275, 160},
      {1095, 750, 270, 270, 150, 274, 160},   // 412 / 1.5 and 240 / 1.5, truncated
      {181, 181, 180, 180, 100, 0, 0},        // halves are integer divisions
      {100, 100, 180, 180, 100, -40, -40},    // larger than the window: off to the top left
      {300, 200, 100, 50, 75, 100, 75},       // below 100 percent nothing is divided
  };
  for (const CenterCase& c : cases) {
    // The returned Size carries a position: cx is the left edge and cy the top. For the 75 percent
    // row, 150 - 50 gives 100 and stays 100; dividing by 0.75 would give 133.
    const ui::Size at = FrameImageUI::CenterPosition(c.window_width, c.window_height,
                                                     c.fixed_width, c.fixed_height, c.scale);
    EXPECT_EQ(at.cx, c.x) << c.window_width << "x" << c.window_height << "@" << c.scale;
    EXPECT_EQ(at.cy, c.y) << c.window_width << "x" << c.window_height << "@" << c.scale;
  }
}

}  // namespace
}  // namespace vela_test
