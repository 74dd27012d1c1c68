// A retry button that a channel's skin puts on the main window, pressed while the window's work
// runs: it does nothing, instead of waiting on the UI thread for the running preparation and then
// starting a second update.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "kd_common/os/environment.h"
#include "kd_common/text.h"
#include "support/engine_fixture.h"
#include "support/servers.h"
#include "tarn_launcher/tarn_launcher.h"
#include "tarn_launcher/wnd/dui_callback.h"
#include "tarn_launcher/wnd/main_wnd.h"
#include "ui_toolkit/button.h"
#include "ui_toolkit/container.h"

namespace vela_test {
namespace {

// The core with the list's address open to the test.
class ListCore : public CoreWrapper {
 public:
  void SetListUrl(const std::string& url) { update_list_url_ = url; }
};

class MainWndRetry : public ::testing::Test {
 protected:
  void SetUp() override {
    kd_common::os::set_environment_variable("VELA_UI", "offscreen");
    kd_common::os::unset_environment_variable("VELA_UI_SNAPSHOT_DIR");
    kd_common::os::set_environment_variable("HOME", inst_.root() + "/home");
    kd_common::os::set_environment_variable("XDG_DATA_HOME", inst_.root() + "/home/.local/share");
    control_registry::RegisterLauncherControls();
  }
  void TearDown() override { g_core.reset(); }

  Installation inst_;
  ServiceProcess service_;
};

TEST_F(MainWndRetry, WhileTheWorkRunsDoesNothing) {
  ASSERT_TRUE(WriteFile(inst_.root() + "/product/data/readme.txt", "v2"));
  ASSERT_TRUE(Publish(inst_.release(),
                      {"--product", inst_.root() + "/product", "--release-version", "1900"}));
  const std::string requests = inst_.root() + "/requests.log";
  // The window's fetch of the list is still under way when the button is pressed.
  ASSERT_TRUE(service_.Start(inst_.release(), {"--list-delay-ms", "1500", "--request-log",
                                               requests}));
  auto core = std::make_shared<ListCore>();
  ASSERT_TRUE(core->InitConfig(core->BuildStartDocument(), kd_common::ansi_to_wide(inst_.exe())));
  core->SetListUrl(service_.http_base() + "update.xml");
  g_core = core;
  {
    auto window = std::make_shared<MainWnd>();
    window->SetMode(CoreWrapper::MODE_NORMAL, CoreWrapper::UPDATE_NOTES);
    ASSERT_TRUE(window->CreateWnd(L"Vela"));
    auto* root = static_cast<ui::CContainerUI*>(window->paint_manager().GetRoot());
    auto button = std::make_unique<ui::CButtonUI>();
    button->SetName(L"retry_btn");
    ui::TNotifyUI click{L"click", button.get()};
    root->Add(std::move(button));
    window->Notify(click);
    // The window's end waits for its preparation, whose list request has then been made.
  }
  g_core.reset();
  int lists = 0;
  const std::string log = ReadFile(requests);
  for (size_t at = log.find("/update.xml"); at != std::string::npos;
       at = log.find("/update.xml", at + 1))
    ++lists;
  EXPECT_EQ(lists, 1);
}

}  // namespace
}  // namespace vela_test
