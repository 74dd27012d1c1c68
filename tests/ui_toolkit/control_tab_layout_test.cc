// CTabLayoutUI shows exactly the selected page, whether the selection came before or after the
// pages, and ignores a selection out of range.
#include "ui_toolkit/tab_layout.h"

#include <gtest/gtest.h>

#include "ui_toolkit/paint_manager.h"

namespace ui {
namespace {

// Returns one flag per page in index order. Comparing the whole vector catches a second page left
// visible as well as a wrong one.
std::vector<bool> Visibility(const CTabLayoutUI& tab) {
  std::vector<bool> shown;
  for (int i = 0; i < tab.GetCount(); ++i) shown.push_back(tab.GetItemAt(i)->IsVisible());
  return shown;
}

void AddPages(CTabLayoutUI* tab, int count) {
  for (int i = 0; i < count; ++i) tab->Add(std::make_unique<CControlUI>());
}

TEST(TabLayout, ShowsTheFirstPageByDefault) {
  CTabLayoutUI tab;
  EXPECT_EQ(tab.GetCurSel(), -1);
  AddPages(&tab, 3);
  EXPECT_EQ(tab.GetCurSel(), 0);
  EXPECT_EQ(Visibility(tab), (std::vector<bool>{true, false, false}));
}

TEST(TabLayout, SelectedIdBeforeThePagesPicksOneAddedLater) {
  CTabLayoutUI tab;
  // The tab has no pages yet, so index 2 becomes valid only with the third Add. The requested
  // index has to be kept until then.
  tab.SetAttribute(L"selectedid", L"2");
  AddPages(&tab, 3);
  EXPECT_EQ(tab.GetCurSel(), 2);
  EXPECT_EQ(Visibility(tab), (std::vector<bool>{false, false, true}));
}

TEST(TabLayout, SelectItemSwitchesPagesAndRefusesOutOfRange) {
  CTabLayoutUI tab;
  AddPages(&tab, 3);
  EXPECT_TRUE(tab.SelectItem(1));
  EXPECT_EQ(Visibility(tab), (std::vector<bool>{false, true, false}));
  // -1 lies just below the range, 3 equals the page count and so is the first index past the end,
  // and 100 is far outside. After each refusal page 1 must still be selected and shown.
  for (int bad : {-1, 3, 100}) {
    EXPECT_FALSE(tab.SelectItem(bad)) << bad;
    EXPECT_EQ(tab.GetCurSel(), 1);
    EXPECT_EQ(Visibility(tab), (std::vector<bool>{false, true, false}));
  }
}

TEST(TabLayout, EveryPageFillsTheTabSoASelectedOneShowsInPlace) {
  CPaintManagerUI manager(nullptr);
  auto owned = std::make_unique<CTabLayoutUI>();
  // Taken before ownership moves to the manager. Moving a unique_ptr does not move the object, so
  // this pointer still names the same tab.
  CTabLayoutUI* tab = owned.get();
  AddPages(tab, 2);
  manager.SetRoot(std::move(owned));
  manager.Layout(300, 200);
  ASSERT_TRUE(tab->SelectItem(1));
  const Rect page = tab->GetItemAt(1)->GetPos();
  EXPECT_EQ(page.width(), 300);
  EXPECT_EQ(page.height(), 200);
  EXPECT_EQ(manager.FindControlAt(10, 10), tab->GetItemAt(1));
}

}  // namespace
}  // namespace ui
