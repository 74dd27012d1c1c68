/*
 * Keeps a tree of controls and turns one rectangle into positions for the whole subtree. A layout
 * pass enters through SetPos, which stores the rectangle, places the non-floating children by the
 * rule of the class and ends with PlaceFloating; a child that is itself a container repeats this
 * for its own children. The stacking layouts collect the fixed sizes of their visible children,
 * and ShareLength turns these into final lengths laid end to end. Painting runs through the child
 * list forwards and hit testing backwards, so what is seen on top is also what is hit.
 */
#include "ui_toolkit/container.h"

#include <algorithm>
#include <cstdint>

namespace ui {
namespace {

// Coordinates are kept within this: thousands of children a million pixels tall would otherwise
// overflow the sums, and nothing that far out is ever seen.
constexpr int64_t kMaxCoordinate = int64_t{1} << 24;

// Callers widen to 64 bits before adding, so the sum is still exact here and the cast cannot
// truncate. A sum of 20000000 comes back as 16777216.
int Clamp(int64_t value) {
  return static_cast<int>(std::min(std::max(value, -kMaxCoordinate), kMaxCoordinate));
}

// Sizes along one axis: fixed ones kept, the rest of length shared among the unsized children.
std::vector<int> ShareLength(const std::vector<int>& fixed, int length) {
  int64_t taken = 0;
  int unsized = 0;
  for (int size : fixed) {
    taken += size;
    // 0 is the mark for an unsized child, so no child can ask for a fixed length of zero.
    if (size == 0) ++unsized;
  }
  // When the fixed sizes exceed length, the rest is 0: unsized children get no room and the fixed
  // ones run past the end.
  const int rest = Clamp(std::max<int64_t>(0, length - taken));
  std::vector<int> sizes;
  int handed = 0;
  int seen = 0;
  for (int size : fixed) {
    if (size != 0) {
      sizes.push_back(size);
      continue;
    }
    // The last unsized child takes the pixels the division leaves over.
    ++seen;
    // Length 100 with sizes {30, 0, 0, 0} leaves 70: two children get 70 / 3 = 23 and the last 70
    // - 46 = 24. This branch runs only for an unsized child, so the divisor is at least 1.
    const int share = seen == unsized ? rest - handed : rest / unsized;
    handed += share;
    sizes.push_back(share);
  }
  return sizes;
}

}  // namespace

std::wstring CContainerUI::GetClass() const { return L"ContainerUI"; }

void* CContainerUI::GetInterface(const std::wstring& name) {
  // The pointer loses its type here, so the caller must cast it to the class it asked for by name.
  return name == L"Container" ? this : CControlUI::GetInterface(name);
}

bool CContainerUI::Add(std::unique_ptr<CControlUI> child) {
  if (!child) return false;
  child->SetManager(manager_, this);
  children_.push_back(std::move(child));
  NeedLayout();
  return true;
}

bool CContainerUI::Remove(CControlUI* child) {
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    if (it->get() == child) {
      // This runs the child's destructor, so the caller's pointer dangles afterwards. The iterator
      // is invalid too, hence the return from inside the loop.
      children_.erase(it);
      NeedLayout();
      return true;
    }
  }
  return false;
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return children_[static_cast<size_t>(index)].get();
}

int CContainerUI::GetItemIndex(const CControlUI* child) const {
  for (size_t i = 0; i < children_.size(); ++i) {
    if (children_[i].get() == child) return static_cast<int>(i);
  }
  return -1;
}

Rect CContainerUI::FloatingRect(const CControlUI& child, const Rect& client) const {
  const Size xy = child.GetFixedXY();
  // The position is stored unscaled and needs Scale, while GetFixedWidth and GetFixedHeight are
  // scaled already.
  const int left = Clamp(int64_t{client.left} + Scale(xy.cx));
  const int top = Clamp(int64_t{client.top} + Scale(xy.cy));
  const int width = child.GetFixedWidth();
  const int height = child.GetFixedHeight();
  // With left at 250 and client.right at 200, std::max gives a right edge of 250: an empty
  // rectangle instead of a negative width.
  return Rect{left, top, width > 0 ? Clamp(int64_t{left} + width) : std::max(left, client.right),
              height > 0 ? Clamp(int64_t{top} + height) : std::max(top, client.bottom)};
}

void CContainerUI::PlaceFloating(const Rect& client) {
  for (auto& child : children_) {
    if (child->IsFloat()) child->SetPos(FloatingRect(*child, client));
  }
}

void CContainerUI::SetPos(const Rect& pos) {
  CControlUI::SetPos(pos);
  for (auto& child : children_) {
    // Hidden children are still placed, since children here overlap and take no room from each
    // other.
    if (child->IsFloat()) continue;
    const int width = child->GetFixedWidth();
    const int height = child->GetFixedHeight();
    child->SetPos(Rect{pos.left, pos.top, width > 0 ? pos.left + width : pos.right,
                       height > 0 ? pos.top + height : pos.bottom});
  }
  PlaceFloating(pos);
}

void CContainerUI::PaintChildren(Canvas& canvas) const {
  // Pushed before ClipBounds is read, so the bounds are already cut to this container.
  canvas.PushClip(pos_);
  // A paint of part of the window draws only the children it meets.
  const Rect clip = canvas.ClipBounds();
  for (const auto& child : children_) {
    if (child->IsVisible() && child->GetPos().intersects(clip)) child->Paint(canvas);
  }
  canvas.PopClip();
}

void CContainerUI::Paint(Canvas& canvas) const {
  CControlUI::Paint(canvas);
  PaintChildren(canvas);
}

void CContainerUI::Measure(Canvas& canvas) {
  for (auto& child : children_) {
    if (child->IsVisible()) child->Measure(canvas);
  }
}

CControlUI* CContainerUI::FindControl(const std::wstring& name) {
  if (CControlUI* self = CControlUI::FindControl(name)) return self;
  for (auto& child : children_) {
    if (CControlUI* found = child->FindControl(name)) return found;
  }
  return nullptr;
}

CControlUI* CContainerUI::FindControlAt(int x, int y) {
  // A child reaching past the container cannot be hit out there, just as PaintChildren clips it
  // away.
  if (!IsVisible() || !pos_.contains(x, y)) return nullptr;
  // The last child is painted last, so it lies on top.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    if (CControlUI* found = (*it)->FindControlAt(x, y)) return found;
  }
  return this;
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CContainerUI* parent) {
  CControlUI::SetManager(manager, parent);
  for (auto& child : children_) child->SetManager(manager, this);
}

std::wstring CVerticalLayoutUI::GetClass() const { return L"VerticalLayoutUI"; }

void* CVerticalLayoutUI::GetInterface(const std::wstring& name) {
  return name == L"VerticalLayout" ? this : CContainerUI::GetInterface(name);
}

void CVerticalLayoutUI::SetPos(const Rect& pos) {
  // Calling CContainerUI::SetPos instead would lay out each child's subtree twice.
  CControlUI::SetPos(pos);
  std::vector<CControlUI*> stacked;
  std::vector<int> heights;
  for (auto& child : children_) {
    // Hidden children take no room and keep their previous rectangle.
    if (child->IsFloat() || !child->IsVisible()) continue;
    stacked.push_back(child.get());
    heights.push_back(child->GetFixedHeight());
  }
  const std::vector<int> sizes = ShareLength(heights, pos.height());
  int top = pos.top;
  for (size_t i = 0; i < stacked.size(); ++i) {
    const int width = stacked[i]->GetFixedWidth();
    const int bottom = Clamp(int64_t{top} + sizes[i]);
    stacked[i]->SetPos(Rect{pos.left, top,
                            width > 0 ? Clamp(int64_t{pos.left} + width) : pos.right, bottom});
    top = bottom;
  }
  PlaceFloating(pos);
}

std::wstring CHorizontalLayoutUI::GetClass() const { return L"HorizontalLayoutUI"; }

void* CHorizontalLayoutUI::GetInterface(const std::wstring& name) {
  return name == L"HorizontalLayout" ? this : CContainerUI::GetInterface(name);
}

void CHorizontalLayoutUI::SetPos(const Rect& pos) {
  CControlUI::SetPos(pos);
  std::vector<CControlUI*> row;
  std::vector<int> widths;
  for (auto& child : children_) {
    if (child->IsFloat() || !child->IsVisible()) continue;
    row.push_back(child.get());
    widths.push_back(child->GetFixedWidth());
  }
  // Width 300 with fixed widths {0, 120, 0} leaves 180, so the children end at 90, 210 and 300
  // from the left edge.
  const std::vector<int> sizes = ShareLength(widths, pos.width());
  int left = pos.left;
  for (size_t i = 0; i < row.size(); ++i) {
    const int height = row[i]->GetFixedHeight();
    const int right = Clamp(int64_t{left} + sizes[i]);
    row[i]->SetPos(Rect{left, pos.top, right,
                        height > 0 ? Clamp(int64_t{pos.top} + height) : pos.bottom});
    left = right;
  }
  PlaceFloating(pos);
}

}  // namespace ui
