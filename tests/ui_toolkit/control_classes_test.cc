// Every control kind the layout names: its class name and the interfaces it answers (its own
// and its bases'), and none it does not have.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ui_toolkit/button.h"
#include "ui_toolkit/container.h"
#include "ui_toolkit/label.h"
#include "ui_toolkit/progress.h"
#include "ui_toolkit/rich_edit.h"
#include "ui_toolkit/scroll_bar.h"
#include "ui_toolkit/tab_layout.h"

namespace ui {
namespace {

// Holds the interface names each control kind is asked for, and a table saying which of them it
// must answer. For each row the test builds a fresh control through the row's factory, checks its
// class name, then walks the whole name list, so a row states its refusals simply by leaving names
// out. A name missing from this list is never asked for, even if a row lists it.
const std::vector<std::wstring> kInterfaces = {
    L"Control", L"Container", L"VerticalLayout", L"HorizontalLayout", L"TabLayout", L"Label",
    L"Text",    L"Button",    L"Progress",       L"RichEdit",         L"ScrollBar"};

struct KindCase {
  const char* what;
  // A factory rather than a control, because gtest copies the parameters and a unique_ptr cannot
  // be copied.
  std::function<std::unique_ptr<CControlUI>()> make;
  const wchar_t* class_name;
  std::vector<std::wstring> answers;
};

// gtest finds this by argument-dependent lookup and shows the kind's name on failure instead of
// the raw bytes of the struct.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.what; }

class ControlKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(ControlKinds, AnswerTheirOwnAndTheirBasesInterfacesOnly) {
  const KindCase& c = GetParam();
  std::unique_ptr<CControlUI> control = c.make();
  EXPECT_EQ(control->GetClass(), c.class_name);
  for (const std::wstring& name : kInterfaces) {
    const bool expected =
        std::find(c.answers.begin(), c.answers.end(), name) != c.answers.end();
    // Comparing with the control's own address also rejects an answer that points to some other
    // object. The names are plain ASCII, so narrowing them character by character for the message
    // loses nothing.
    EXPECT_EQ(control->GetInterface(name) == control.get(), expected)
        << std::string(name.begin(), name.end());
    // The comparison above would also accept a wrong non-null pointer here, so a refusal must be
    // null as well.
    if (!expected) {
      EXPECT_EQ(control->GetInterface(name), nullptr);
    }
  }
}

// The lambda's unique_ptr<T> converts to unique_ptr<CControlUI> on return, which gives every kind
// the same factory type.
template <typename T>
std::function<std::unique_ptr<CControlUI>()> Make() {
  return [] { return std::make_unique<T>(); };
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControlKinds,
    ::testing::Values(
        KindCase{"Control", Make<CControlUI>(), L"ControlUI", {L"Control"}},
        KindCase{"Container", Make<CContainerUI>(), L"ContainerUI", {L"Control", L"Container"}},
        KindCase{"VerticalLayout", Make<CVerticalLayoutUI>(), L"VerticalLayoutUI",
                 {L"Control", L"Container", L"VerticalLayout"}},
        KindCase{"HorizontalLayout", Make<CHorizontalLayoutUI>(), L"HorizontalLayoutUI",
                 {L"Control", L"Container", L"HorizontalLayout"}},
        KindCase{"TabLayout", Make<CTabLayoutUI>(), L"TabLayoutUI",
                 {L"Control", L"Container", L"TabLayout"}},
        KindCase{"Label", Make<CLabelUI>(), L"LabelUI", {L"Control", L"Label"}},
        KindCase{"Text", Make<CTextUI>(), L"TextUI", {L"Control", L"Label", L"Text"}},
        KindCase{"Button", Make<CButtonUI>(), L"ButtonUI", {L"Control", L"Label", L"Button"}},
        KindCase{"Progress", Make<CProgressUI>(), L"ProgressUI",
                 {L"Control", L"Label", L"Progress"}},
        KindCase{"RichEdit", Make<CRichEditUI>(), L"RichEditUI",
                 {L"Control", L"Container", L"RichEdit"}},
        KindCase{"ScrollBar", Make<CScrollBarUI>(), L"ScrollBarUI",
                 {L"Control", L"ScrollBar"}}));

}  // namespace
}  // namespace ui
