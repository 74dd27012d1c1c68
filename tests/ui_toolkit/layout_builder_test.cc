// The layout builder over small documents: good ones give the tree and the window's settings,
// bad ones a reason naming the file; unknown tags go to the callback or are skipped.
#include "ui_toolkit/layout_builder.h"

#include <gtest/gtest.h>

#include "ui_toolkit/button.h"
#include "ui_toolkit/container.h"
#include "ui_toolkit/fake_canvas.h"
#include "ui_toolkit/progress.h"
#include "ui_toolkit/rich_edit.h"
#include "ui_toolkit/tab_layout.h"
#include "ui_toolkit/window.h"
#include "kd_common/xml_text.h"

namespace ui {
namespace {

// One refused document. The xml is a std::string because some rows are assembled at run time, from
// Nested() or from a run of kMaxLayoutBytes characters.
struct BadCase {
  const char* what;
  std::string xml;
  const char* reason;  // part of the error
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.what; }

// The Window element is a level too, so Nested(63) is 64 elements deep and Nested(64) is 65, the
// first depth that is refused.
std::string Nested(int depth) {
  std::string xml = "<Window size=\"10,10\">";
  for (int i = 0; i < depth; ++i) xml += "<Container>";
  for (int i = 0; i < depth; ++i) xml += "</Container>";
  return xml + "</Window>";
}

class LayoutRefused : public ::testing::TestWithParam<BadCase> {};

TEST_P(LayoutRefused, NamesTheFileAndTheReason) {
  CPaintManagerUI manager(nullptr);
  // Gives the manager a known size before the build. The Nested() rows declare a valid 10,10, so a
  // builder that applied the window's settings before finding the fault would leave 10 here
  // instead of 1.
  manager.SetInitSize(1, 2);
  std::string error;
  EXPECT_EQ(BuildLayoutFromXml(GetParam().xml, "skin/main.xml", &manager, nullptr, &error),
            nullptr);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test: the file name must open the message.
  EXPECT_EQ(error.rfind("skin/main.xml: ", 0), 0u) << error;
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
  EXPECT_EQ(manager.GetInitSize().cx, 1);  // untouched on failure
}

// Each row holds one fault, and its reason must be a substring of the message. In the
// empty-element row, replace() with length 0 inserts: <Control/> lands inside the innermost
// Container of Nested(63), on level 65, so a self-closing element counts as a level too. The
// huge-text row has kMaxLayoutBytes characters in the attribute alone, so the markup around it
// carries the document over the limit.
INSTANTIATE_TEST_SUITE_P(
    Table, LayoutRefused,
    ::testing::Values(
        BadCase{"empty", "", "bad XML"},
        BadCase{"unclosed", "<Window size=\"1,1\"><Container></Window>", "bad XML"},
        // The parser would read past the text here without the builder's padding (ASan sees it).
        BadCase{"ends inside a UTF-8 sequence", "<Window><Font id=\"6\" name=\"Sa\xe9", "bad XML"},
        BadCase{"ends inside an entity", "<Window><Label text=\"&am", "bad XML"},
        BadCase{"no window", "<Dialog><Container/></Dialog>", "no <Window>"},
        BadCase{"no control", "<Window size=\"1,1\"><Font id=\"0\"/></Window>", "no control"},
        BadCase{"only unknown", "<Window size=\"1,1\"><Fancy/></Window>", "no control"},
        BadCase{"bad size", "<Window size=\"10,x\"><Container/></Window>", "bad size"},
        BadCase{"size one number", "<Window size=\"10\"><Container/></Window>", "bad size"},
        BadCase{"huge size", "<Window size=\"99999999,1\"><Container/></Window>", "bad size"},
        BadCase{"bad caption", "<Window caption=\"0,0,0\"><Container/></Window>", "bad caption"},
        BadCase{"bad bktrans", "<Window bktrans=\"yes\"><Container/></Window>", "bad bktrans"},
        BadCase{"too deep", Nested(64), "deeper than 64"},
        BadCase{"an empty element one level too deep",
                Nested(63).replace(Nested(63).find("</Container>"), 0, "<Control/>"),
                "deeper than 64"},
        BadCase{"huge text",
                "<Window><Label text=\"" + std::string(kMaxLayoutBytes, 'x') + "\"/></Window>",
                "larger than 256 KiB"}));

struct DepthCase {
  const char* xml;
  size_t depth;  // the deepest element as TinyXML would nest it
};

class XmlDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(XmlDepth, CountsElementsWhereTheParserWould) {
  // The two checks together fix the exact depth: the text fits within the stated depth but not
  // within one less. A counter that is off by one in either direction fails one of them.
  EXPECT_TRUE(kd_common::NestingWithin(GetParam().xml, GetParam().depth));
  EXPECT_FALSE(kd_common::NestingWithin(GetParam().xml, GetParam().depth - 1));
}

// The expected depth counts real elements only. Tags inside comments, CDATA sections and quoted
// attribute values add nothing, and siblings do not add up: <a><b/><b/></a> is 2 deep, not 3.
INSTANTIATE_TEST_SUITE_P(
    Table, XmlDepth,
    ::testing::Values(DepthCase{"<a/>", 1}, DepthCase{"<a><b/><b/></a>", 2},
                      DepthCase{"<a><b></b><b><c/></b></a>", 3},
                      DepthCase{"<?xml version=\"1.0\"?><!-- <x><y><z> --><a/>", 1},
                      DepthCase{"<a><![CDATA[<x><y>]]></a>", 1},
                      DepthCase{"<a t=\"<b><c>\" u='>'><d/></a>", 2},
                      // An unquoted value ends at a blank: its '/' does not close the element.
                      DepthCase{"<a v=x/><b/></a>", 2}));

// The accepting side of the limit: Window plus 63 containers is exactly 64 levels, where the "too
// deep" row above has 65.
TEST(LayoutNesting, SixtyFourLevelsAreAccepted) {
  CPaintManagerUI manager(nullptr);
  std::string error;
  EXPECT_NE(BuildLayoutFromXml(Nested(63), "n.xml", &manager, nullptr, &error), nullptr) << error;
}

// Creates "UpdateProgress" as a progress bar and "Panel" as a container; nothing else.
class Callback : public IDialogBuilderCallback {
 public:
  // Records the tag before deciding, so refused tags are logged too. The control is returned as a
  // raw pointer that the test never deletes; a null return means the tag is not known here either.
  CControlUI* CreateControl(const std::wstring& tag) override {
    asked.push_back(tag);
    if (tag == L"UpdateProgress") return new CProgressUI();
    if (tag == L"Panel") return new CContainerUI();
    return nullptr;
  }
  std::vector<std::wstring> asked;
};

// The checks below depend on details of this text: value="140" is beyond what the bar reports,
// selectedid="1" picks the second page, and the Default elements stand before the controls they
// affect. A Default's value is itself an attribute list, hence the &quot; escapes and the single
// quotes nested inside them.
const char kExample[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="730,500" mininfo="0,0" caption="0,0,0,60" bktrans="true">
  <Font id="0" name="微软雅黑" size="20" bold="false" />
  <Font id="6" name="Sans" size="14" bold="true" underline="true" />
  <Default name="VScrollBar" value="width=&quot;5&quot; showbutton1=&quot;false&quot; showbutton2=&quot;false&quot; thumbnormalimage=&quot;file='framework/vscrollbar.png' corner='4,4,4,4' fade='150'&quot;" />
  <Default name="Button" value="height=&quot;33&quot; text=&quot;default&quot;" />
  <TabLayout name="MainTab" selectedid="1">
    <VerticalLayout bkimage="framework/update_bg.png">
      <VerticalLayout float="true" pos="30,30,0,0" width="670" height="440">
        <Text name="title" float="true" pos="16,14,0,0" width="40" height="20" font="6" text="更新" align="vcenter" textcolor="#FFFFFFFF" />
        <UpdateProgress name="dl_progress" float="true" pos="38,362,0,0" width="593" height="10" value="140" hor="true" bkimage="file='framework/progress_back.png' corner='4,2,4,2' auto_scale='true' gdiplus='false'" />
        <Mystery name="skipped"><Button name="inside_mystery"/></Mystery>
        <Button name="ok" text="own" />
        <Panel name="panel"><Label name="in_panel"/></Panel>
      </VerticalLayout>
      <RichEdit name="content" float="true" pos="86,155,0,0" width="331" height="171" enabled="false" readonly="true" vscrollbar="true" hscrollbar="false" autohscroll="false" />
    </VerticalLayout>
    <VerticalLayout name="second" />
  </TabLayout>
</Window>)";

TEST(LayoutBuilder, BuildsTheExampleLayout) {
  CPaintManagerUI manager(nullptr);
  Callback callback;
  std::string error;
  std::unique_ptr<CControlUI> root =
      BuildLayoutFromXml(kExample, "update.xml", &manager, &callback, &error);
  ASSERT_NE(root, nullptr) << error;
  // The tree moves into the manager, leaving the local pointer empty, so the checks from here on
  // reach the controls by name through the manager.
  manager.SetRoot(std::move(root));
  EXPECT_EQ(manager.GetInitSize().cx, 730);
  EXPECT_EQ(manager.GetInitSize().cy, 500);
  EXPECT_EQ(manager.GetCaptionRect().bottom, 60);
  EXPECT_TRUE(manager.IsTransparent());
  EXPECT_EQ(manager.GetFont(0).face, "微软雅黑");
  EXPECT_EQ(manager.GetFont(6).size, 14);
  EXPECT_TRUE(manager.GetFont(6).underline);

  // The name passed to GetInterface must agree with the type in the cast, because static_cast
  // verifies nothing at run time.
  auto* tab = static_cast<CTabLayoutUI*>(manager.FindControl(L"MainTab")->GetInterface(L"TabLayout"));
  ASSERT_NE(tab, nullptr);
  // Selection counts from zero: index 1 is the page named "second", which must therefore be the
  // visible one.
  EXPECT_EQ(tab->GetCurSel(), 1);
  EXPECT_TRUE(manager.FindControl(L"second")->IsVisible());

  CControlUI* title = manager.FindControl(L"title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->GetClass(), L"TextUI");
  EXPECT_EQ(title->GetText(), L"更新");
  EXPECT_EQ(title->GetFixedXY().cx, 16);

  auto* progress = static_cast<CProgressUI*>(manager.FindControl(L"dl_progress")->GetInterface(L"Progress"));
  ASSERT_NE(progress, nullptr);
  // The layout asks for 140 and the bar reports 100, so an excessive value is limited rather than
  // rejected.
  EXPECT_EQ(progress->GetValue(), 100);
  EXPECT_EQ(progress->GetFixedWidth(), 593);

  // The unknown tag went to the callback and, unanswered, was skipped with its subtree.
  EXPECT_EQ(callback.asked, (std::vector<std::wstring>{L"UpdateProgress", L"Mystery", L"Panel"}));
  EXPECT_EQ(manager.FindControl(L"skipped"), nullptr);
  // The Button inside Mystery is a known tag, yet it must not exist: skipping covers the whole
  // subtree and does not lift children up to the parent.
  EXPECT_EQ(manager.FindControl(L"inside_mystery"), nullptr);
  // The opposite case: Panel was made by the callback, and its children are still built and
  // attached as for a built-in container.
  EXPECT_NE(manager.FindControl(L"in_panel"), nullptr);

  // Defaults come first, the control's own attributes after.
  CControlUI* ok = manager.FindControl(L"ok");
  // The Button default supplies both height 33 and the text "default". The element sets only its
  // text, so "own" replaces one and the height survives from the other.
  EXPECT_EQ(ok->GetText(), L"own");
  EXPECT_EQ(ok->GetFixedHeight(), 33);

  auto* rich = static_cast<CRichEditUI*>(manager.FindControl(L"content")->GetInterface(L"RichEdit"));
  ASSERT_NE(rich, nullptr);
  EXPECT_FALSE(rich->IsEnabled());
  // No scroll bar element appears in the document; vscrollbar="true" makes the edit create one.
  // Its width of 5 shows that the VScrollBar default also reaches bars created this way.
  CScrollBarUI* bar = rich->GetVerticalScrollBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetFixedWidth(), 5);
}

// Malformed control attributes do not fail the build, unlike a malformed size or caption on
// Window. They are dropped whole: "12px" gives width 0, not 12, and the two-number pos leaves x at
// 0 rather than 1.
TEST(LayoutBuilder, BadControlNumbersLeaveTheDefaults) {
  CPaintManagerUI manager(nullptr);
  std::string error;
  std::unique_ptr<CControlUI> root = BuildLayoutFromXml(
      "<Window><Button name=\"b\" width=\"12px\" height=\"-\" pos=\"1,2\" float=\"maybe\" "
      "bkcolor=\"#GG000000\"/></Window>",
      "bad.xml", &manager, nullptr, &error);
  ASSERT_NE(root, nullptr) << error;
  // The root is the Button itself; Window only carries settings and has no control of its own in
  // the tree.
  EXPECT_EQ(root->GetFixedWidth(), 0);
  EXPECT_EQ(root->GetFixedHeight(), 0);
  EXPECT_EQ(root->GetFixedXY().cx, 0);
  EXPECT_FALSE(root->IsFloat());
  EXPECT_EQ(root->GetBkColor(), 0u);
}

TEST(LayoutBuilder, ReadsTheLayoutFromTheSkin) {
  vela_test::TempDir temp;
  std::shared_ptr<SkinArchive> skin = ui_test::MakeSkin(
      temp, {{"skin/main.xml", "<Window size=\"20,10\"><Label name=\"x\"/></Window>"}});
  ASSERT_NE(skin, nullptr);
  CPaintManagerUI manager(nullptr);
  std::string error;
  EXPECT_NE(BuildLayout(*skin, "skin/main.xml", &manager, nullptr, &error), nullptr) << error;
  // A file absent from the skin is reported in the same way as bad XML, with a null result and a
  // message that opens with the requested path.
  EXPECT_EQ(BuildLayout(*skin, "skin/other.xml", &manager, nullptr, &error), nullptr);
  EXPECT_EQ(error.rfind("skin/other.xml: ", 0), 0u) << error;
}

}  // namespace
}  // namespace ui
