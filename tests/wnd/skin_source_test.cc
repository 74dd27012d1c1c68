// Where the windows read their skin: a channel skin package beside the executable when there is
// one, split into folder and file name at the last backslash, else the last slash; the skin
// linked into the executable otherwise.
#include <gtest/gtest.h>

#include "tarn_launcher/wnd/skin_source.h"
#include "ui_toolkit/messages.h"

namespace {

struct SourceCase {
  const wchar_t* path;
  int kind;
  const wchar_t* folder;
  const wchar_t* zip_name;
};

class SkinSourceSplit : public ::testing::TestWithParam<SourceCase> {};

TEST_P(SkinSourceSplit, NamesFolderAndFile) {
  const SkinSource source = SkinSource::FromPackagePath(GetParam().path);
  EXPECT_EQ(source.kind, GetParam().kind);
  EXPECT_EQ(source.folder, GetParam().folder);
  EXPECT_EQ(source.zip_name, GetParam().zip_name);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SkinSourceSplit,
    ::testing::Values(SourceCase{L"", ui::UILIB_ZIPRESOURCE, L"", L""},
                      SourceCase{L"/opt/vela/res/skinex.zip", ui::UILIB_ZIP, L"/opt/vela/res/",
                                 L"skinex.zip"},
                      SourceCase{L"C:\\vela\\res\\skinex.zip", ui::UILIB_ZIP, L"C:\\vela\\res\\",
                                 L"skinex.zip"},
                      // A backslash wins over a later slash.
                      SourceCase{L"/a\\b/res/skinex.zip", ui::UILIB_ZIP, L"/a\\",
                                 L"b/res/skinex.zip"},
                      SourceCase{L"skinex.zip", ui::UILIB_ZIP, L"", L""}));

}  // namespace
