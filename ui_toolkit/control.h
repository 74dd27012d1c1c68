// CControlUI: the base of every control in a layout tree. A control has a name, a position
// (fixed size, floating position), images by description, and receives events from its paint
// manager. Paint is pure: it reads state and draws. UI thread only, unless a method says so.
#pragma once

#include <cstdint>
#include <string>

#include "ui_toolkit/canvas.h"
#include "ui_toolkit/geometry.h"
#include "ui_toolkit/image_description.h"

namespace ui {

class CPaintManagerUI;
class CContainerUI;

enum class EventType { kTimer, kMouseEnter, kMouseLeave, kButtonDown, kButtonUp, kMouseMove,
                       kScrollWheel };

struct TEventUI {
  EventType type = EventType::kTimer;
  uintptr_t wparam = 0;  // timer id for kTimer; 1 = down, 0 = up for kScrollWheel
  int x = 0;             // window pixels, for mouse events
  int y = 0;
};

class CControlUI {
 public:
  CControlUI();
  // Leaves the manager: its timers stop and it is no longer hot or pushed.
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  // Class name ("ControlUI", "ButtonUI", ...) and interface lookup: the control itself when it
  // is of the kind named ("Control", "Button", ...), else null.
  virtual std::wstring GetClass() const;
  virtual void* GetInterface(const std::wstring& name);

  const std::wstring& GetName() const { return name_; }
  void SetName(const std::wstring& name) { name_ = name; }

  // Fixed size in window pixels: the layout's value scaled by the manager's DPI percentage.
  int GetFixedWidth() const;
  int GetFixedHeight() const;
  // Unscaled layout value (what the XML gave).
  void SetFixedWidth(int width);
  void SetFixedHeight(int height);
  // Floating position, unscaled (x, y from the parent's top left); the manager scales it.
  void SetFixedXY(Size xy);
  Size GetFixedXY() const { return fixed_xy_; }
  bool IsFloat() const { return float_; }
  void SetFloat(bool is_float) { float_ = is_float; }

  // Where the last layout pass put the control, in window pixels.
  const Rect& GetPos() const { return pos_; }
  virtual void SetPos(const Rect& pos);

  bool IsVisible() const { return visible_; }
  virtual void SetVisible(bool visible);
  bool IsEnabled() const { return enabled_; }
  void SetEnabled(bool enabled);

  virtual std::wstring GetText() const { return text_; }
  virtual void SetText(const std::wstring& text);

  // Background image description (file='..' source='..' corner='..' fade='..', or a bare path).
  const std::wstring& GetBkImage() const { return bk_image_; }
  void SetBkImage(const std::wstring& description);
  void SetBkColor(uint32_t argb);
  uint32_t GetBkColor() const { return bk_color_; }

  // The layout's attributes, by name; unknown names are ignored. Overrides pass what they do
  // not know to their base.
  virtual void SetAttribute(const std::wstring& name, const std::wstring& value);

  // Events from the manager (timers, mouse). Overrides pass what they do not take to the base.
  virtual void DoEvent(TEventUI& event);

  // Draws the control (and for containers, its children) inside its position.
  virtual void Paint(Canvas& canvas) const;
  // The measuring pass before a paint, after layout: controls whose extent depends on their text
  // (a rich edit's scroll range) measure it here, since only a canvas knows the fonts.
  virtual void Measure(Canvas& canvas) { (void)canvas; }

  // The control itself (or for containers, the descendant) named name; null when none is.
  virtual CControlUI* FindControl(const std::wstring& name);
  // The topmost visible control at (x, y) in this subtree; null when the point is outside.
  virtual CControlUI* FindControlAt(int x, int y);
  // True for controls that scroll by the mouse wheel; the wheel goes to the nearest of them.
  virtual bool WantsWheel() const { return false; }

  // Asks for a repaint of the control's rectangle; a hidden control asks for none. A change of
  // size or visibility asks for a layout instead, which repaints the window.
  void Invalidate();
  // Set by the manager when the control joins a tree; null before.
  CPaintManagerUI* GetManager() const { return manager_; }
  virtual void SetManager(CPaintManagerUI* manager, CContainerUI* parent);
  CContainerUI* GetParent() const { return parent_; }

 protected:
  // Draws an image description into rect (the control's position when rect is empty); false
  // when the description names no image that can be drawn.
  bool DrawImage(Canvas& canvas, const std::wstring& description, const Rect& rect = {}) const;
  // The same for a parsed description; source_override, when not empty, replaces its source.
  bool DrawImage(Canvas& canvas, const ImageDescription& image, const Rect& rect,
                 const Rect& source_override = {}) const;
  // A three-state picture: pushed when pushed (and given), else hot when hot or pushed (and
  // given), else normal.
  void DrawStateImage(Canvas& canvas, const std::wstring& normal, const std::wstring& hot,
                      const std::wstring& pushed, bool is_hot, bool is_pushed,
                      const Rect& rect = {}) const;
  // The decoded image a description names, or null.
  const Image* LookUpImage(const ImageDescription& image) const;
  // value scaled by the manager's DPI percentage (unscaled without a manager).
  int Scale(int value) const;
  // Asks the manager for a new layout pass (a size or visibility changed).
  void NeedLayout();
  void PaintBkColor(Canvas& canvas) const;
  void PaintBkImage(Canvas& canvas) const;

  CPaintManagerUI* manager_ = nullptr;
  CContainerUI* parent_ = nullptr;
  std::wstring name_;
  std::wstring text_;
  std::wstring bk_image_;
  uint32_t bk_color_ = 0;
  Rect pos_;
  Size fixed_xy_;
  int fixed_width_ = 0;   // unscaled
  int fixed_height_ = 0;  // unscaled
  bool float_ = false;
  bool visible_ = true;
  bool enabled_ = true;
};

}  // namespace ui
