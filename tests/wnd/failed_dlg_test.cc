// The failure dialog's customer-service button hands the page to the desktop's opener only when
// it is a web address; anything else from the settings is refused and never reaches xdg-open.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/engine_fixture.h"
#include "kd_common/os/environment.h"
#include "support/platform.h"
#include "support/servers.h"
#include "tarn_launcher/wnd/failed_dlg.h"

namespace vela_test {
namespace {

// The opener runs detached: give it a few seconds to write.
bool WaitUntilExists(const std::string& path) {
  for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return std::filesystem::exists(path);
}

struct PageCase {
  const char* url;
  bool opened;
};

class ServicePage : public ::testing::TestWithParam<PageCase> {
 protected:
  // An xdg-open of our own, first in PATH, that writes down what it was given.
  void SetUp() override {
    // Refused addresses reach no opener on either system; Windows hands the others to the shell,
    // which would show them in a real browser.
    if (GetParam().opened) VELA_SKIP_ON_WINDOWS("the xdg-open stand-in records the page opened");
    const std::string bin = temp_.Join("bin");
    std::filesystem::create_directories(bin);
    ASSERT_TRUE(WriteFile(bin + "/xdg-open",
                          "#!/bin/sh\nprintf '%s' \"$1\" > \"" + Record() + ".tmp\"\n"
                          "mv \"" + Record() + ".tmp\" \"" + Record() + "\"\n",
                          0755));
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    kd_common::os::set_environment_variable("PATH", (bin + ":" + old_path_).c_str());
  }
  void TearDown() override { kd_common::os::set_environment_variable("PATH", old_path_.c_str()); }
  std::string Record() const { return temp_.Join("opened"); }

  TempDir temp_;
  std::string old_path_;
};

TEST_P(ServicePage, IsOpenedOnlyWhenItIsAWebAddress) {
  EXPECT_EQ(FailedDlg::OpenServicePage(GetParam().url), GetParam().opened);
  if (GetParam().opened) {
    ASSERT_TRUE(WaitUntilExists(Record()));
    EXPECT_EQ(ReadFile(Record()), GetParam().url);
  } else {
    EXPECT_FALSE(std::filesystem::exists(Record()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ServicePage,
    ::testing::Values(
        PageCase{"https://kf.velagc.net/customer/?tenantID=1784401259312033792&customerID=&"
                 "companyID=&openCustomerID=&openCompanyID=&channelType=1784401259412697088",
                 true},
        PageCase{"HTTP://kf.velagc.net/customer/", true},
        PageCase{"file:///etc/passwd", false},
        PageCase{"javascript:alert(1)", false},
        PageCase{"--help", false},
        PageCase{"", false},
        PageCase{"kf.velagc.net/customer/", false}));

}  // namespace
}  // namespace vela_test
