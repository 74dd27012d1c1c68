/*
 * Turns a layout tag into a new control: RegisterLauncherControls fills one map of factories, and
 * CreateControl looks the tag up there and runs the factory it finds.
 */
#include "tarn_launcher/wnd/dui_callback.h"

#include <new>

#include "tarn_launcher/wnd/frame_image_ui.h"
#include "tarn_launcher/wnd/launch_progress_ui.h"
#include "tarn_launcher/wnd/update_progress_ui.h"

namespace control_registry {
namespace {

// Built on first use, so registering does not depend on the order in which static objects are
// initialised.
std::map<std::wstring, Factory>& Registry() {
  static std::map<std::wstring, Factory> registry;
  return registry;
}

template <typename Control>
ui::CControlUI* Make() {
  return new (std::nothrow) Control();
}

}  // namespace

void Register(const std::wstring& tag, Factory factory) { Registry()[tag] = std::move(factory); }

Factory Find(const std::wstring& tag) {
  // Looking up with find, unlike operator[], adds no empty entry for an unknown tag.
  const auto found = Registry().find(tag);
  return found == Registry().end() ? Factory() : found->second;
}

void RegisterLauncherControls() {
  Register(L"LaunchProgress", Make<LaunchProgressUI>);
  Register(L"FrameImage", Make<FrameImageUI>);
  Register(L"UpdateProgress", Make<UpdateProgressUI>);
}

}  // namespace control_registry

ui::CControlUI* CDuiCallback::CreateControl(const std::wstring& tag) {
  const control_registry::Factory factory = control_registry::Find(tag);
  return factory ? factory() : nullptr;
}
