// The end of Run: whichever way it returns, the update worker that the window started has been
// stopped and joined, so nothing it reaches is destroyed under it when the process ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "kd_common/text.h"
#include "support/engine_fixture.h"
#include "support/servers.h"
#include "tarn_launcher/tarn_launcher.h"
#include "tarn_launcher/wnd/main_window.h"

namespace vela_test {
namespace {

class EndingCore : public CoreWrapper {
 public:
  // The engine keeps its worker until Reset joins it.
  bool HasWorker() const { return worker_ != nullptr; }
};

// A window that behaves toward the core as the real one: its creation starts the update, and
// its message loop returns at once, as after the window posted its quit.
class StartingWindow : public MainWindow {
 public:
  StartingWindow(CoreWrapper* core, bool created) : core_(core), created_(created) {}
  void SetMode(int32_t, int32_t) override {}
  bool CreateWnd(const std::wstring&) override {
    update_started = core_->StartUpdate();
    return created_;
  }
  void SetIcon(const std::wstring&, bool) override {}
  void SetIconFromIcoBytes(const std::string&) override {}
  void RunMessageLoop() override {}
  void OnProgress(int32_t, int64_t, int64_t) override {}

  bool update_started = false;

 private:
  CoreWrapper* core_;
  bool created_;
};

struct EndCase {
  const char* what;
  bool window_created;  // false: the window failed after its creation had started the update
  bool shown;           // what Run returns
};

class RunEnd : public ::testing::TestWithParam<EndCase> {
 protected:
  void SetUp() override {
    setenv("HOME", (inst_.root() + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (inst_.root() + "/home/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (inst_.root() + "/home/.config").c_str(), 1);
    // An installed product whose next release adds a file large enough that, served slowly,
    // it is still in flight when Run ends.
    ASSERT_TRUE(WriteFile(inst_.Path("data/readme.txt"), "v1"));
    ASSERT_TRUE(WriteFile(inst_.root() + "/product/data/readme.txt", "v2"));
    ASSERT_TRUE(WriteFile(inst_.root() + "/product/data/big.bin", std::string(4 << 20, 'b')));
    ASSERT_TRUE(Publish(inst_.release(), {"--product", inst_.root() + "/product",
                                          "--release-version", "1900"}));
    ASSERT_TRUE(service_.Start(inst_.release(), {"--slow-ms", "300"}));
    inst_.UseService(service_.http_base());
  }

  Installation inst_;
  ServiceProcess service_;
};

TEST_P(RunEnd, NoWorkerOutlivesRun) {
  EndingCore core;
  core.InitConfig(core.BuildStartDocument(), kd_common::ansi_to_wide(inst_.exe()));
  std::shared_ptr<StartingWindow> window;
  core.SetWindowFactory([&] {
    window = std::make_shared<StartingWindow>(&core, GetParam().window_created);
    return window;
  });

  EXPECT_EQ(core.Run(), GetParam().shown);
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->update_started);
  EXPECT_FALSE(core.HasWorker());
  // Stopped in flight, not run to its end.
  EXPECT_FALSE(FileExists(inst_.Path("data/big.bin")));
}

INSTANTIATE_TEST_SUITE_P(Exits, RunEnd,
                         ::testing::Values(EndCase{"loop ended", true, true},
                                           EndCase{"window failed", false, false}),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                           return std::string(info.param.window_created ? "LoopEnded"
                                                                        : "WindowFailed");
                         });

}  // namespace
}  // namespace vela_test
