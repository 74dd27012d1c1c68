/*
 * Holds the state of one control and tells the paint manager when a change calls for a repaint or
 * a new layout. Setters of fixed size, floating position and visibility end in NeedLayout; those
 * of text, background and the enabled flag end in Invalidate. SetAttribute parses layout strings
 * and feeds the results to the setters, skipping a value that does not parse. Without a manager
 * both requests do nothing and sizes stay unscaled, so a control can be set up before it joins a
 * tree. An image goes from description string to parsed description to the manager's picture, and
 * then to the canvas.
 */
#include "ui_toolkit/control.h"

#include "kd_common/text.h"
#include "ui_toolkit/attribute_values.h"
#include "ui_toolkit/paint_manager.h"

namespace ui {

CControlUI::CControlUI() = default;

CControlUI::~CControlUI() {
  // The manager must still be alive here, so it has to outlive the controls attached to it.
  // Derived parts are already destroyed, so a virtual call made on this control from
  // ReleaseControl reaches the versions of this class.
  if (manager_ != nullptr) manager_->ReleaseControl(this);
}

std::wstring CControlUI::GetClass() const { return L"ControlUI"; }

void* CControlUI::GetInterface(const std::wstring& name) {
  return name == L"Control" ? this : nullptr;
}

int CControlUI::Scale(int value) const {
  return manager_ != nullptr ? manager_->ScaleValue(value) : value;
}

// Scaled at each read, with the unscaled value kept, so repeated layouts do not pile up rounding.
int CControlUI::GetFixedWidth() const { return Scale(fixed_width_); }
int CControlUI::GetFixedHeight() const { return Scale(fixed_height_); }

void CControlUI::SetFixedWidth(int width) {
  // A negative size becomes 0, which the layouts read as not fixed.
  fixed_width_ = width < 0 ? 0 : width;
  NeedLayout();
}

void CControlUI::SetFixedHeight(int height) {
  fixed_height_ = height < 0 ? 0 : height;
  NeedLayout();
}

void CControlUI::SetFixedXY(Size xy) {
  fixed_xy_ = xy;
  NeedLayout();
}

void CControlUI::SetPos(const Rect& pos) { pos_ = pos; }

void CControlUI::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  // Invalidate would not do after hiding: visible_ is already false, and it asks nothing for a
  // hidden control.
  NeedLayout();
}

void CControlUI::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Invalidate();
}

// Setters repaint only on a change: timers set the same values again and again, and every
// repaint of a window costs far more than the comparison.
void CControlUI::SetText(const std::wstring& text) {
  if (text_ == text) return;
  text_ = text;
  Invalidate();
}

void CControlUI::SetBkImage(const std::wstring& description) {
  if (bk_image_ == description) return;
  bk_image_ = description;
  Invalidate();
}

void CControlUI::SetBkColor(uint32_t argb) {
  if (bk_color_ == argb) return;
  bk_color_ = argb;
  Invalidate();
}

void CControlUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  int number = 0;
  bool flag = false;
  Rect rect;
  uint32_t color = 0;
  if (name == L"name") {
    SetName(value);
  } else if (name == L"width") {
    if (ParseLayoutInt(value, &number)) SetFixedWidth(number);
  } else if (name == L"height") {
    if (ParseLayoutInt(value, &number)) SetFixedHeight(number);
  } else if (name == L"float") {
    if (ParseBool(value, &flag)) SetFloat(flag);
  } else if (name == L"pos") {
    if (ParseRect(value, &rect)) {
      // "10,20,110,50" gives position 10,20 and size 100 by 30, while "10,20,0,0" gives the
      // position alone. A nonzero width attribute wins in either order: set earlier it blocks the
      // size taken here, set later it replaces it.
      SetFixedXY(Size{rect.left, rect.top});
      // "x,y,r,b" with r and b past x and y also gives the size, where width/height do not.
      if (fixed_width_ == 0 && rect.right > rect.left) SetFixedWidth(rect.width());
      if (fixed_height_ == 0 && rect.bottom > rect.top) SetFixedHeight(rect.height());
    }
  } else if (name == L"visible") {
    if (ParseBool(value, &flag)) SetVisible(flag);
  } else if (name == L"enabled") {
    if (ParseBool(value, &flag)) SetEnabled(flag);
  } else if (name == L"bkimage") {
    SetBkImage(value);
  } else if (name == L"bkcolor") {
    if (ParseColor(value, &color)) SetBkColor(color);
  } else if (name == L"text") {
    SetText(value);
  }
}

void CControlUI::DoEvent(TEventUI& event) { (void)event; }

void CControlUI::Paint(Canvas& canvas) const {
  PaintBkColor(canvas);
  PaintBkImage(canvas);
}

CControlUI* CControlUI::FindControl(const std::wstring& name) {
  return name_ == name ? this : nullptr;
}

CControlUI* CControlUI::FindControlAt(int x, int y) {
  // The enabled flag plays no part, so a disabled control is still found.
  return visible_ && pos_.contains(x, y) ? this : nullptr;
}

void CControlUI::Invalidate() {
  if (manager_ != nullptr && visible_) manager_->Invalidate(pos_);
}

void CControlUI::NeedLayout() {
  if (manager_ != nullptr) manager_->NeedLayout();
}

void CControlUI::SetManager(CPaintManagerUI* manager, CContainerUI* parent) {
  manager_ = manager;
  parent_ = parent;
}

void CControlUI::DrawStateImage(Canvas& canvas, const std::wstring& normal,
                                const std::wstring& hot, const std::wstring& pushed,
                                bool is_hot, bool is_pushed, const Rect& rect) const {
  bool drawn = false;
  // drawn turns true only when a picture reached the canvas, so an image that is not given or
  // cannot be found falls through to the next choice.
  if (is_pushed) drawn = DrawImage(canvas, pushed, rect);
  if (!drawn && (is_hot || is_pushed)) drawn = DrawImage(canvas, hot, rect);
  if (!drawn) DrawImage(canvas, normal, rect);
}

const Image* CControlUI::LookUpImage(const ImageDescription& image) const {
  if (manager_ == nullptr || image.file.empty()) return nullptr;
  return manager_->GetImage(kd_common::utf8_to_wide(image.file));
}

bool CControlUI::DrawImage(Canvas& canvas, const std::wstring& description,
                           const Rect& rect) const {
  if (description.empty()) return false;
  return DrawImage(canvas, ParseImageDescription(description), rect);
}

bool CControlUI::DrawImage(Canvas& canvas, const ImageDescription& image, const Rect& rect,
                           const Rect& source_override) const {
  const Image* picture = LookUpImage(image);
  if (picture == nullptr) return false;
  Rect dest = rect.empty() ? pos_ : rect;
  if (image.has_dest) {
    // All four edges count from the top left of dest, so right and bottom are positions, not
    // margins. For a control at 100,100 and a scale of 200 percent, 5,5,25,25 becomes
    // 110,110,150,150.
    const Rect inner{dest.left + Scale(image.dest.left), dest.top + Scale(image.dest.top),
                     dest.left + Scale(image.dest.right), dest.top + Scale(image.dest.bottom)};
    dest = inner;
  }
  if (dest.empty()) return false;
  // If both are empty, the empty source goes on to the canvas, where the cairo one takes it as the
  // whole picture.
  const Rect source = source_override.empty() ? image.source : source_override;
  canvas.DrawImage(*picture, dest, source, image.corner, image.fade);
  return true;
}

void CControlUI::PaintBkColor(Canvas& canvas) const {
  if (bk_color_ != 0 && !pos_.empty()) canvas.FillRect(pos_, bk_color_);
}

void CControlUI::PaintBkImage(Canvas& canvas) const { DrawImage(canvas, bk_image_); }

}  // namespace ui
