// Bodies from outside as log lines carry them: whole up to 64 KiB, cut beyond with a note.
#include <gtest/gtest.h>

#include <string>

#include "kd_common/other/other.h"

namespace {

constexpr size_t kKept = 64 * 1024;

std::string Note(size_t left_out) {
  return " ... (" + std::to_string(left_out) + " more bytes not logged)";
}

struct ClipCase {
  const char* name;
  std::string text;
  std::string logged;
};

// A two-byte UTF-8 character that straddles the cut is left out whole.
const std::string kStraddling = std::string(kKept - 1, 'a') + "\xC3\xA9" + "z";

const ClipCase kCases[] = {
    {"empty", "", ""},
    {"short", "{\"code\":0}", "{\"code\":0}"},
    {"exactly the limit", std::string(kKept, 'x'), std::string(kKept, 'x')},
    {"one byte over", std::string(kKept + 1, 'x'), std::string(kKept, 'x') + Note(1)},
    {"far over", std::string(kKept, 'y') + std::string(3 << 20, 'z'),
     std::string(kKept, 'y') + Note(3 << 20)},
    {"character at the cut", kStraddling, std::string(kKept - 1, 'a') + Note(3)},
};

TEST(ClipForLog, KeepsTheFirst64KiBAndCountsTheRest) {
  for (const ClipCase& c : kCases) {
    const std::string logged = kd_common::clip_for_log(c.text);
    EXPECT_EQ(logged.size(), c.logged.size()) << c.name;
    // The end of the line shows the note; the whole of it would be 64 KiB of output.
    const size_t tail = logged.size() > 80 ? logged.size() - 80 : 0;
    EXPECT_TRUE(logged == c.logged) << c.name << ": ..." << logged.substr(tail);
  }
}

}  // namespace
