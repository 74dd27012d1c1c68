// The file version read from the fixed version block embedded in a file.
#include "kd_common/file_version.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/engine_fixture.h"
#include "support/platform.h"
#include "support/servers.h"

namespace {

// A block as the launcher embeds it: signature, layout, file and product version, flags mask,
// flags, OS, type, subtype, date.
std::string Block(uint32_t high, uint32_t low, uint32_t mask = 0x3F, uint32_t type = 1,
                  uint32_t layout = 0x00010000u) {
  // File and product version get the same two words, so the result is the same whichever of them
  // is read. The 13 words make a block of 52 bytes.
  const uint32_t words[13] = {0xFEEF04BDu, layout, high, low, high, low, mask, 0,
                              0x00040004u, type,   0,    0,   0};
  std::string bytes;
  // Low byte first: 0xFEEF04BD goes out as BD 04 EF FE.
  for (uint32_t word : words)
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((word >> shift) & 0xFF);
  return bytes;
}

// Pair(4, 8) is 0x00040008. A value of b above 65535 would spill into a's half.
uint32_t Pair(uint32_t a, uint32_t b) { return a << 16 | b; }

TEST(FileVersion, IsReadFromTheFirstBlockWhereverItLies) {
  VELA_SKIP_ON_WINDOWS("a raw version block in a file that is no PE image");
  struct Case {
    const char* what;
    std::string content;
    const char* expected;
  };
  const std::string block = Block(Pair(4, 8), Pair(1, 1));
  // In "across two reads" 21 of the block's 52 bytes lie before offset 65536 and 31 after it. "No
  // block" repeats the signature's first byte, so each position looks like a possible start. The
  // two cases with a block of 1 and 1 in front expect the search to go on past a block it rejects.
  const Case cases[] = {
      {"at the start", block, "4.8.1.1"},
      {"at an odd offset", "abc" + block + "tail", "4.8.1.1"},
      {"across two reads", std::string(65536 - 21, 'x') + block, "4.8.1.1"},
      {"numbers up to 65535", Block(Pair(65535, 0), Pair(7, 65535)), "65535.0.7.65535"},
      {"after a stray signature", Block(1, 1, 0xFFFFFFFFu) + block, "4.8.1.1"},
      {"after a block of an unknown type", Block(1, 1, 0x3F, 99) + block, "4.8.1.1"},
      {"no block", std::string(200000, '\xBD'), ""},
      {"another layout", Block(Pair(4, 8), Pair(1, 1), 0x3F, 1, 0x00020000u), ""},
      {"a block cut short", block.substr(0, 40), ""},
      {"empty", "", ""},
  };
  vela_test::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.Join("file.bin");
    ASSERT_TRUE(vela_test::WriteFile(path, c.content));
    EXPECT_EQ(kd_common::get_file_version(path), c.expected) << c.what;
  }
}

TEST(FileVersion, WhatIsNoReadableFileHasNone) {
  vela_test::TempDir dir;
  EXPECT_EQ(kd_common::get_file_version(dir.Join("missing")), "");
  EXPECT_EQ(kd_common::get_file_version(dir.path()), "");
}

TEST(FileVersion, ANamedPipeHasNone) {
  VELA_SKIP_ON_WINDOWS("named pipes in the file system");
  vela_test::TempDir dir;
  // Nothing opens the writing end, so a plain blocking open for reading would hang here instead of
  // failing. The pipe has to be recognised without waiting on it.
  ASSERT_EQ(vela_test::RunProcess({"/usr/bin/mkfifo", dir.Join("pipe")}), 0);
  EXPECT_EQ(kd_common::get_file_version(dir.Join("pipe")), "");
}

TEST(FileVersion, TheLauncherCarriesItsOwn) {
  EXPECT_EQ(kd_common::get_file_version(std::string(VELA_BIN_DIR) + "/velalauncher.exe"),
            "4.8.1.1");
}

}  // namespace
