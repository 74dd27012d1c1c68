// WindowImplBase: the layout from the skin the hooks name, and the messages a program overrides.
#include "kd_common/os/process.h"
#include "kd_common/other/other.h"
#include "kd_common/text.h"
#include "ui_toolkit/layout_builder.h"
#include "ui_toolkit/window.h"

namespace ui {
namespace {

// The skin of kind (UILIB_ZIP or UILIB_ZIPRESOURCE); null with *error otherwise.
std::shared_ptr<SkinArchive> OpenSkin(int kind, const std::wstring& zip_path, int resource_id,
                                      std::string* error) {
  if (kind == UILIB_ZIP) return SkinArchive::OpenFile(kd_common::wide_to_ansi(zip_path), error);
  if (kind == UILIB_ZIPRESOURCE) return SkinArchive::OpenResource("ZIPRES", resource_id, error);
  *error = "unknown skin kind " + std::to_string(kind);
  return nullptr;
}

}  // namespace

bool WindowImplBase::Create(CWindowWnd* owner, const std::wstring& title, uint32_t style,
                            uint32_t ex_style) {
  const std::string layout = kd_common::wide_to_utf8(GetSkinFile());
  // The two parts are joined with no separator, so the folder hook has to end in one: L"skins/"
  // with L"app.zip" gives L"skins/app.zip". Only the UILIB_ZIP kind uses this path.
  const std::wstring zip_path = GetSkinFolder() + GetZIPFileName();
  std::string error;
  std::shared_ptr<SkinArchive> skin = OpenSkin(GetResourceType(), zip_path, GetResourceID(), &error);
  std::unique_ptr<CControlUI> root;
  if (skin) root = BuildLayout(*skin, layout, &paint_manager_, this, &error);
  if (!root) {
    const int fallback = GetDefaultResourceType();
    KD_LOG(kd_common::LOG_LEVEL_WARN, "layout %s not built (%s); fallback skin kind %d",
           layout.c_str(), error.c_str(), fallback);
    // The second try changes only the kind; zip path, resource id and layout name stay the same.
    // Clearing the error first leaves the box below reporting the second failure, not the first.
    if (fallback != -1) {
      error.clear();
      skin = OpenSkin(fallback, zip_path, GetResourceID(), &error);
      if (skin) root = BuildLayout(*skin, layout, &paint_manager_, this, &error);
    }
  }
  // Past this block root is set, since the process ends here without one.
  if (!root) {
    const std::string text = "The window layout " + layout + " cannot be loaded: " + error;
    KD_LOG(kd_common::LOG_LEVEL_FATAL, "%s", text.c_str());
    Backend::Get().ShowErrorBox(kd_common::wide_to_utf8(title), text);
    kd_common::os::end_process_now(1);
  }
  // On failure the skin and root are still owned by these locals and are freed on return; the
  // manager never receives them and InitWindow does not run.
  if (!CWindowWnd::Create(owner, title, style, ex_style)) return false;
  paint_manager_.SetSkin(std::move(skin));
  paint_manager_.SetRoot(std::move(root));
  paint_manager_.AddNotifier(this);
  // Last, so that an override finds the tree already in the manager.
  InitWindow();
  return true;
}

intptr_t WindowImplBase::OnClose(uint32_t msg, uintptr_t wparam, intptr_t lparam,
                                 bool& handled) {
  (void)msg;
  (void)lparam;
  handled = true;
  // The cast brings back a negative number: -1 travels in wparam as all one bits and becomes -1
  // again. OnFinalMessage may release this object during the call, so no member may be touched
  // afterwards.
  DestroyWindow(static_cast<int>(wparam));
  return 0;
}

intptr_t WindowImplBase::HandleCustomMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam,
                                             bool& handled) {
  (void)msg;
  (void)wparam;
  (void)lparam;
  handled = false;
  return 0;
}

void WindowImplBase::Notify(TNotifyUI& msg) {
  // An override that does not call this one loses OnClick.
  if (msg.type == L"click") OnClick(msg);
}

intptr_t WindowImplBase::HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  bool handled = false;
  // Closing never reaches HandleCustomMessage; a program overrides OnClose to change it.
  if (msg == kWmClose) {
    handled = true;
    return OnClose(msg, wparam, lparam, handled);
  }
  const intptr_t result = HandleCustomMessage(msg, wparam, lparam, handled);
  // A result counts only with handled set: a hook that returns 5 and leaves handled false yields
  // 0.
  return handled ? result : 0;
}

}  // namespace ui
