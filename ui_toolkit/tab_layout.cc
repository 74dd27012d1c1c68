/*
 * Turns one selected index into child visibility: adding a child, selecting an item and setting
 * the selectedid attribute all apply the rule that only the child at that index shows.
 */
#include "ui_toolkit/tab_layout.h"

#include "ui_toolkit/attribute_values.h"

namespace ui {

std::wstring CTabLayoutUI::GetClass() const { return L"TabLayoutUI"; }

void* CTabLayoutUI::GetInterface(const std::wstring& name) {
  return name == L"TabLayout" ? this : CContainerUI::GetInterface(name);
}

bool CTabLayoutUI::Add(std::unique_ptr<CControlUI> child) {
  if (!child) return false;
  // GetCount() is read before the base class takes the child, so it is the index this child will
  // get.
  child->SetVisible(GetCount() == selected_);
  return CContainerUI::Add(std::move(child));
}

bool CTabLayoutUI::SelectItem(int index) {
  if (index < 0 || index >= GetCount()) return false;
  selected_ = index;
  for (int i = 0; i < GetCount(); ++i) GetItemAt(i)->SetVisible(i == index);
  Invalidate();
  return true;
}

int CTabLayoutUI::GetCurSel() const {
  if (children_.empty()) return -1;
  // An index set ahead of its child reads as -1 until that child is added.
  return selected_ < GetCount() ? selected_ : -1;
}

void CTabLayoutUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  int index = 0;
  if (name == L"selectedid") {
    if (ParseLayoutInt(value, &index) && index >= 0) {
      selected_ = index;
      for (int i = 0; i < GetCount(); ++i) GetItemAt(i)->SetVisible(i == index);
    }
    return;
  }
  CContainerUI::SetAttribute(name, value);
}

}  // namespace ui
