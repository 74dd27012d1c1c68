// CTabLayoutUI: a container that shows one child at a time, every child filling it. Hidden pages
// are laid out too (CContainerUI places every child), so a page selected shows in place at once.
// UI thread only.
#pragma once

#include "ui_toolkit/container.h"

namespace ui {

class CTabLayoutUI : public CContainerUI {
 public:
  std::wstring GetClass() const override;
  void* GetInterface(const std::wstring& name) override;

  // A child added takes the visibility its index calls for.
  bool Add(std::unique_ptr<CControlUI> child) override;
  // Shows child index and hides the others; false (nothing changes) when out of range.
  bool SelectItem(int index);
  // The selected index; -1 while there are no children.
  int GetCurSel() const;

  // selectedid: the index shown (may name a child added later).
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

 private:
  int selected_ = 0;
};

}  // namespace ui
