// A tree of the launcher's controls in a paint manager without a native window, drawing
// offscreen, so that tests deliver the controls' timer ticks themselves.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kd_common/os/environment.h"
#include "tarn_launcher/wnd/dui_callback.h"
#include "ui_toolkit/container.h"
#include "ui_toolkit/label.h"
#include "ui_toolkit/paint_manager.h"

namespace vela_test {

class ControlTree : public ::testing::Test {
 protected:
  void SetUp() override {
    kd_common::os::set_environment_variable("VELA_UI", "offscreen");
    control_registry::RegisterLauncherControls();
  }

  // Builds root > [the control made for tag, named name] + [a text named label_name].
  template <typename Control>
  Control* Build(const std::wstring& tag, const std::wstring& name,
                 const std::wstring& label_name) {
    auto root = std::make_unique<ui::CVerticalLayoutUI>();
    CDuiCallback callback;
    std::unique_ptr<ui::CControlUI> control(callback.CreateControl(tag));
    if (!control) return nullptr;
    control->SetName(name);
    Control* made = static_cast<Control*>(control.get());
    root->Add(std::move(control));
    if (!label_name.empty()) {
      auto label = std::make_unique<ui::CTextUI>();
      label->SetName(label_name);
      label->SetText(L"before");
      label_ = label.get();
      root->Add(std::move(label));
    }
    manager_.SetRoot(std::move(root));
    return made;
  }

  ui::CPaintManagerUI manager_{nullptr};
  ui::CControlUI* label_ = nullptr;
};

}  // namespace vela_test
