// CPaintManagerUI: one window's control tree, fonts, images, timers and DPI. It lays the tree out,
// paints it, routes mouse input to controls and notifies the window of clicks. UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui_toolkit/canvas.h"
#include "ui_toolkit/control.h"
#include "ui_toolkit/geometry.h"
#include "ui_toolkit/image_cache.h"
#include "ui_toolkit/skin_archive.h"

namespace ui {

class CControlUI;
class CWindowWnd;

// A notification from a control to its window ("click" on a button).
struct TNotifyUI {
  std::wstring type;
  CControlUI* sender = nullptr;
};

class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(TNotifyUI& msg) = 0;
};

class CPaintManagerUI {
 public:
  // window may be null (a tree laid out and painted without a native window, as tests do).
  // decoder: how the image cache decodes PNG bytes (ui::DecodePng unless a test passes its own).
  explicit CPaintManagerUI(CWindowWnd* window, ImageCache::Decoder decoder = {});
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  CWindowWnd* GetWindow() const { return window_; }

  // The tree; the manager owns it. Null until the layout was built. A tree set again replaces
  // (destroys) the old one.
  void SetRoot(std::unique_ptr<CControlUI> root);
  CControlUI* GetRoot() const { return root_.get(); }
  // Depth-first search by exact name; null when no control has it. The pointer lives as long
  // as the tree.
  CControlUI* FindControl(const std::wstring& name) const;
  // The control of that name as the kind named (its GetInterface answer for kind, e.g.
  // "TabLayout"), or null when there is none or it is of another kind.
  template <typename Control>
  Control* FindControlAs(const std::wstring& name, const std::wstring& kind) const;
  // The topmost visible control at (x, y), window pixels.
  CControlUI* FindControlAt(int x, int y) const;

  // The skin the layout came from; images are read from it through the cache. A new skin
  // forgets the images of the old one.
  void SetSkin(std::shared_ptr<SkinArchive> skin);
  // The decoded image of file (a path inside the skin), null when it is missing or no PNG. The
  // first use decodes it; paints may call this, since filling the cache changes nothing drawn.
  const Image* GetImage(const std::wstring& file);

  // Fonts by the layout's id; -1 (or an unknown id) is the default font.
  void AddFont(int id, const FontSpec& font);
  void SetDefaultFont(const std::wstring& face, int size, bool bold, bool underline,
                      bool italic);
  // The font scaled by the DPI percentage.
  FontSpec GetFont(int id) const;

  // The layout's window attributes, unscaled.
  void SetInitSize(int cx, int cy);
  Size GetInitSize() const { return init_size_; }
  void SetCaptionRect(const Rect& caption);
  Rect GetCaptionRect() const { return caption_; }
  void SetTransparent(bool transparent) { transparent_ = transparent; }
  bool IsTransparent() const { return transparent_; }

  // --- Timers: delivered to the control as a kTimer event carrying the id. ---
  bool SetTimer(CControlUI* control, uint32_t timer_id, uint32_t period_ms);
  void KillTimer(CControlUI* control, uint32_t timer_id);
  // Stops every timer of the control.
  void KillTimer(CControlUI* control);
  // Stops every timer (the window was destroyed).
  void KillAllTimers();
  // Delivers a timer event now, as the loop would (tests step time with it); nothing when the
  // control has no such timer.
  void FireTimer(CControlUI* control, uint32_t timer_id);

  // --- DPI ---
  // The primary monitor's DPI (96 when unknown).
  static int GetPrimaryMonitorDPI();
  // Percentage of the window: dpi * 100 / 96; fonts, fixed sizes and positions follow, and the
  // window is laid out again (a native window is resized to the scaled layout size). A dpi below
  // 1 or above 4 * 96 * 10 is ignored.
  void SetDPI(int dpi);
  int GetDPI() const { return dpi_; }
  // 100 when SetDPI never ran.
  int GetScale() const { return scale_; }
  // value * scale / 100 rounded half away from zero; a non-zero value never becomes 0 (1 at 125%
  // stays 1, -1 stays -1).
  int ScaleValue(int value) const;
  static int ScaleValue(int value, int scale);

  // --- Layout, painting and input ---
  // Lays the tree out in a client area of width x height pixels.
  void Layout(int width, int height);
  Size GetClientSize() const { return client_size_; }
  // A control's size or visibility changed: the next paint lays out first.
  void NeedLayout();
  bool NeedsLayout() const { return need_layout_; }
  // Asks the native window (if any) for a paint of the whole window.
  void Invalidate();
  // Asks for a paint of rect (window pixels) only; nothing when it is empty.
  void Invalidate(const Rect& rect);
  // The measuring pass after layout, before Paint (see CControlUI::Measure).
  void Measure(Canvas& canvas);
  void Paint(Canvas& canvas) const;
  // Routes the pointer: enter/leave as the control under it changes, button down to that control
  // (which becomes the pushed one), move and button up to the pushed control while there is one,
  // the wheel to the nearest control that scrolls (WantsWheel) under the pointer.
  void OnMouse(int x, int y, int action);  // action: a ui::MouseAction value
  CControlUI* GetHot() const { return hot_; }
  CControlUI* GetPushed() const { return pushed_; }
  // notifier is borrowed and must outlive the manager or be removed.
  void AddNotifier(INotifyUI* notifier);
  void RemoveNotifier(INotifyUI* notifier);
  void SendNotify(CControlUI* sender, const std::wstring& type);

  // Called by a control being destroyed: its timers stop, it is no longer hot or pushed.
  void ReleaseControl(CControlUI* control);

 private:
  void SetHot(CControlUI* control, int x, int y);

  CWindowWnd* window_;
  std::unique_ptr<CControlUI> root_;
  std::shared_ptr<SkinArchive> skin_;
  ImageCache images_;
  std::map<int, FontSpec> fonts_;  // unscaled
  FontSpec default_font_;
  Size init_size_;
  Size client_size_;
  Rect caption_;
  bool transparent_ = false;
  int dpi_ = 96;
  int scale_ = 100;
  bool need_layout_ = true;
  std::vector<INotifyUI*> notifiers_;
  // (control, timer id) -> the backend's timer id.
  std::map<std::pair<CControlUI*, uint32_t>, uint32_t> timers_;
  CControlUI* hot_ = nullptr;
  CControlUI* pushed_ = nullptr;
};

template <typename Control>
Control* CPaintManagerUI::FindControlAs(const std::wstring& name, const std::wstring& kind) const {
  CControlUI* control = FindControl(name);
  return control ? static_cast<Control*>(control->GetInterface(kind)) : nullptr;
}

}  // namespace ui
