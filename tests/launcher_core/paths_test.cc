// Which names from update lists and archives stay inside the installation, on each system.
#include "launcher_core/paths.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "kd_common/os/paths.h"

namespace {

struct NameCase {
  const wchar_t* name;
  bool contained_on_linux;
  bool contained_on_windows;  // where a drive, a stream or a run of dots names another place
};

const NameCase kNames[] = {
    {L"a.txt", true, true},
    {L"sub/b.txt", true, true},
    {L"./sub/b.txt", true, true},
    {L"sub/.hidden", true, true},
    {L"a..b/c", true, true},
    {L"", false, false},
    {L"/etc/passwd", false, false},
    {L"../a.txt", false, false},
    {L"sub/../../a.txt", false, false},
    {L"..", false, false},
    {L"C:/Windows/a.dll", true, false},
    {L"C:a.txt", true, false},
    {L"a.txt:stream", true, false},
    {L"sub/.../a.txt", true, false},
    {L".. /a.txt", true, false},
    {L"sub/ ./a.txt", true, false},
};

TEST(ContainedName, FollowsTheSystemsRulesForNames) {
  for (const NameCase& c : kNames) {
    const bool expected =
        kd_common::os::kWindowsNames ? c.contained_on_windows : c.contained_on_linux;
    EXPECT_EQ(launcher_core::IsContainedName(c.name), expected)
        << std::string(c.name, c.name + std::wcslen(c.name));
  }
}

}  // namespace
