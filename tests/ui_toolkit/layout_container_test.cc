// Container layout: vertical and horizontal stacking with fixed and shared sizes, hidden children
// taking no room, floating children at the parent's top left plus their scaled position.
#include "ui_toolkit/container.h"

#include <gtest/gtest.h>

#include "ui_toolkit/fake_canvas.h"
#include "ui_toolkit/paint_manager.h"

namespace ui {
namespace {

using ui_test::SameRect;

// The shape given to one child, in units at 96 DPI. The x and y matter for floating children; the
// stacked rows leave them at 0.
struct Child {
  int width;   // 0: none given
  int height;
  bool floating;
  int x;
  int y;
};

// The expected rectangles are in window coordinates, with the parent's offset included, and stand
// in the same order as the children.
struct LayoutCase {
  const char* what;
  bool vertical;
  int dpi;
  std::vector<Child> children;
  std::vector<Rect> expected;  // inside a container at (10, 20), 100x200
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.what; }

class ContainerLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ContainerLayout, PlacesEveryChild) {
  const LayoutCase& c = GetParam();
  CPaintManagerUI manager(nullptr);
  manager.SetDPI(c.dpi);
  // The box under test floats inside a plain container. As a root it could not be given its own
  // position and size, so this wrapper is what puts it at (10, 20) with 100x200.
  auto root = std::make_unique<CContainerUI>();
  std::unique_ptr<CContainerUI> box;
  if (c.vertical) {
    box = std::make_unique<CVerticalLayoutUI>();
  } else {
    box = std::make_unique<CHorizontalLayoutUI>();
  }
  CContainerUI* parent = box.get();
  box->SetFloat(true);
  box->SetFixedXY(Size{10, 20});
  box->SetFixedWidth(100);
  box->SetFixedHeight(200);
  std::vector<CControlUI*> children;
  for (const Child& shape : c.children) {
    auto child = std::make_unique<CControlUI>();
    child->SetFixedWidth(shape.width);
    child->SetFixedHeight(shape.height);
    child->SetFloat(shape.floating);
    child->SetFixedXY(Size{shape.x, shape.y});
    // The raw pointer is taken before the move. It stays valid because the box, and through it the
    // manager, owns the child until the test ends.
    children.push_back(child.get());
    box->Add(std::move(child));
  }
  root->Add(std::move(box));
  manager.SetRoot(std::move(root));
  manager.Layout(1000, 1000);
  // The box scales as well, so its plain rectangle holds only at 96 DPI. At 192 it starts at (20,
  // 40), and a child at (5, 7) sized 20x10 becomes 40x20 at (20+10, 40+14), giving {30, 54, 70,
  // 74}.
  if (c.dpi == 96) {
    ASSERT_TRUE(SameRect(parent->GetPos(), Rect{10, 20, 110, 220}));
  }
  // Stops the test before the loop indexes the expected list beyond its end.
  ASSERT_EQ(children.size(), c.expected.size());
  for (size_t i = 0; i < children.size(); ++i) {
    const Rect pos = children[i]->GetPos();
    EXPECT_TRUE(SameRect(pos, c.expected[i]))
        << "child " << i << ": " << pos.left << "," << pos.top << "," << pos.right << ","
        << pos.bottom;
  }
}

// In the shared-height row the fixed 50 leaves 150 of the 200, so the two unsized children get 75
// each: 70 to 145 and 145 to 220. A fixed width of 30 narrows its child to 10 to 40, while width 0
// fills across. A floating child without a size reaches from its own position to the parent's
// right and bottom edges.
INSTANTIATE_TEST_SUITE_P(
    Table, ContainerLayout,
    ::testing::Values(
        LayoutCase{"a child without size fills the parent", true, 96, {{0, 0, false, 0, 0}},
                   {Rect{10, 20, 110, 220}}},
        LayoutCase{"fixed heights stack, the rest is shared",
                   true,
                   96,
                   {{0, 50, false, 0, 0}, {0, 0, false, 0, 0}, {30, 0, false, 0, 0}},
                   {Rect{10, 20, 110, 70}, Rect{10, 70, 110, 145}, Rect{10, 145, 40, 220}}},
        LayoutCase{"horizontal: fixed widths in a row, the rest shared",
                   false,
                   96,
                   {{40, 0, false, 0, 0}, {0, 20, false, 0, 0}},
                   {Rect{10, 20, 50, 220}, Rect{50, 20, 110, 40}}},
        LayoutCase{"floating children take no room in the stack",
                   true,
                   96,
                   {{20, 10, true, 5, 7}, {0, 0, false, 0, 0}, {0, 0, true, 30, 40}},
                   {Rect{15, 27, 35, 37}, Rect{10, 20, 110, 220}, Rect{40, 60, 110, 220}}},
        LayoutCase{"floating position and size scale with the DPI",
                   true,
                   192,
                   {{20, 10, true, 5, 7}},
                   {Rect{30, 54, 70, 74}}}));

TEST(ContainerLayoutHidden, HiddenChildrenTakeNoRoomAndAreNotPainted) {
  CPaintManagerUI manager(nullptr);
  auto root = std::make_unique<CVerticalLayoutUI>();
  CControlUI* children[3];
  // Iterates by reference to pointer, so the assignment in the body fills the array itself.
  for (CControlUI*& child : children) {
    auto owned = std::make_unique<CControlUI>();
    owned->SetFixedHeight(10);
    owned->SetBkColor(0xFF00FF00);
    child = owned.get();
    root->Add(std::move(owned));
  }
  children[1]->SetVisible(false);
  manager.SetRoot(std::move(root));
  EXPECT_TRUE(manager.NeedsLayout());
  manager.Layout(50, 50);
  // The hidden middle child would have taken 10 to 20; the third child moves up to 10 instead of
  // sitting at 20.
  EXPECT_EQ(children[2]->GetPos().top, 10);
  ui_test::FakeCanvas canvas;
  manager.Paint(canvas);
  // Each child has a background colour and the root has none, so the number of fills equals the
  // number of children painted.
  EXPECT_EQ(canvas.fills.size(), 2u);
  children[1]->SetVisible(true);
  // Showing a child changes the room left for its siblings, so a new layout must be due without
  // anyone asking for it.
  EXPECT_TRUE(manager.NeedsLayout());
}

}  // namespace
}  // namespace ui
