// Containers: CContainerUI owns its children and gives each non-floating child the whole client
// rectangle; CVerticalLayoutUI stacks them top to bottom, CHorizontalLayoutUI left to right. A
// floating child sits at the parent's top left plus its scaled position, with its scaled fixed
// size (a size of 0 reaches the parent's right or bottom edge). UI thread only.
#pragma once

#include <memory>
#include <vector>

#include "ui_toolkit/control.h"

namespace ui {

class CContainerUI : public CControlUI {
 public:
  std::wstring GetClass() const override;
  void* GetInterface(const std::wstring& name) override;

  // Takes ownership; the child joins this container's manager. False for null.
  virtual bool Add(std::unique_ptr<CControlUI> child);
  // Destroys the child; false when it is not one of ours.
  bool Remove(CControlUI* child);
  int GetCount() const { return static_cast<int>(children_.size()); }
  // Borrowed; null when index is out of range.
  CControlUI* GetItemAt(int index) const;
  int GetItemIndex(const CControlUI* child) const;

  void SetPos(const Rect& pos) override;
  void Paint(Canvas& canvas) const override;
  void Measure(Canvas& canvas) override;
  CControlUI* FindControl(const std::wstring& name) override;
  CControlUI* FindControlAt(int x, int y) override;
  void SetManager(CPaintManagerUI* manager, CContainerUI* parent) override;

 protected:
  // Places the floating children inside client.
  void PlaceFloating(const Rect& client);
  // The rectangle of a floating child inside client.
  Rect FloatingRect(const CControlUI& child, const Rect& client) const;
  void PaintChildren(Canvas& canvas) const;

  std::vector<std::unique_ptr<CControlUI>> children_;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  std::wstring GetClass() const override;
  void* GetInterface(const std::wstring& name) override;
  // Children with a fixed height keep it; the others share what is left equally. A child
  // without a fixed width spans the whole width.
  void SetPos(const Rect& pos) override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  std::wstring GetClass() const override;
  void* GetInterface(const std::wstring& name) override;
  // The vertical layout turned on its side.
  void SetPos(const Rect& pos) override;
};

}  // namespace ui
