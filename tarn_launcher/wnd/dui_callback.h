// The launcher's own controls by layout tag: a process-wide registry filled once before any
// window exists, and CDuiCallback, which every window holds to create them while its layout is
// built.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "ui_toolkit/window.h"

namespace control_registry {

// Makes a new control, or null when memory runs out. The caller owns it.
using Factory = std::function<ui::CControlUI*()>;

// Registering a name again replaces its factory. Names are compared exactly. UI thread, before
// the first window.
void Register(const std::wstring& tag, Factory factory);
// The factory for tag, or an empty one.
Factory Find(const std::wstring& tag);
// "LaunchProgress", "FrameImage", "UpdateProgress", in that order.
void RegisterLauncherControls();

}  // namespace control_registry

class CDuiCallback : public ui::IDialogBuilderCallback {
 public:
  // A new control for a registered tag, else null.
  ui::CControlUI* CreateControl(const std::wstring& tag) override;
};
