/*
 * Checks that splitting a command line into elements and joining elements into a line undo each
 * other. Tables of fixed cases pin down the quoting rules in each direction, then seeded random
 * input runs both functions in turn, and long lines test them at size. Element 0, the program,
 * follows simpler rules than the later arguments: a backslash never escapes a quote there. That is
 * why the random tests treat it apart and why some of its quotes can't survive a join.
 */
#include "kd_common/command_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kd_common {
namespace {

using Args = std::vector<std::wstring>;

// One command line and the elements it must split into; an empty list is expected only for the
// empty line.
struct SplitCase {
  const wchar_t* line;
  Args expected;
};

class SplitCommandLine : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, GivesTheSystemsElements) {
  EXPECT_EQ(GetParam().expected, split_command_line(GetParam().line))
      << "command line: " << ::testing::PrintToString(std::wstring(GetParam().line));
}

INSTANTIATE_TEST_SUITE_P(
    Classic, SplitCommandLine,
    ::testing::Values(
        SplitCase{L"", {}},
        SplitCase{L"prog", {L"prog"}},
        SplitCase{L"prog a b", {L"prog", L"a", L"b"}},
        SplitCase{L"prog  a \t\tb   ", {L"prog", L"a", L"b"}},
        SplitCase{L"prog a\"b c", {L"prog", L"ab c"}},
        SplitCase{L"prog \\\\\\\"a", {L"prog", L"\\\"a"}},
        SplitCase{L"prog \"a b\" c", {L"prog", L"a b", L"c"}},
        SplitCase{L"prog a\\\\b c\\", {L"prog", L"a\\\\b", L"c\\"}},
        SplitCase{L"prog \"a\\\\\" b", {L"prog", L"a\\", L"b"}},
        SplitCase{L"prog \"a\\\\\\\\\"", {L"prog", L"a\\\\"}},
        SplitCase{L"prog a\\\\\\\\\"b c\"", {L"prog", L"a\\\\b c"}},
        SplitCase{L"prog a\\\"b", {L"prog", L"a\"b"}},
        SplitCase{L"prog \"a\\\"b\"", {L"prog", L"a\"b"}},
        SplitCase{L"prog \"\"", {L"prog", L""}},
        SplitCase{L"prog \"\" \"\" x", {L"prog", L"", L"", L"x"}},
        // Inside quotes "" gives one quote and ends the quoted part.
        SplitCase{L"prog \"a\"\"b\"", {L"prog", L"a\"b"}},
        SplitCase{L"prog \"a\"\"b c\" d", {L"prog", L"a\"b", L"c d"}},
        SplitCase{L"prog a\"\"\"b c", {L"prog", L"a\"b", L"c"}},
        SplitCase{L"prog \"\"\"a b\"\"\"", {L"prog", L"\"a", L"b\""}},
        SplitCase{L"prog \"\"\"", {L"prog", L"\""}},
        SplitCase{L"prog \"\"\"\"", {L"prog", L"\""}},
        SplitCase{L"prog \"\"\"\"\" x", {L"prog", L"\"", L"x"}},
        SplitCase{L"prog \"\"\"\"\"\" x", {L"prog", L"\"\"", L"x"}},
        SplitCase{L"prog \"a\"\"\"b\" c", {L"prog", L"a\"b", L"c"}},
        SplitCase{L"prog \"a\\\"\"\" b", {L"prog", L"a\"\"", L"b"}},
        SplitCase{L"prog a\"\"b", {L"prog", L"ab"}},
        SplitCase{L"prog \"open ended", {L"prog", L"open ended"}},
        SplitCase{L"prog a\"", {L"prog", L"a"}},
        SplitCase{L"prog a\nb", {L"prog", L"a\nb"}},
        SplitCase{L"\"C:\\Program Files\\v.exe\" -x", {L"C:\\Program Files\\v.exe", L"-x"}},
        SplitCase{L"\"two words\"next arg", {L"two words", L"next", L"arg"}},
        SplitCase{L"\"pro\\\"g\" x", {L"pro\\", L"g x"}},
        SplitCase{L"C:\\dir\\ \"a\"", {L"C:\\dir\\", L"a"}},
        SplitCase{L"a\"b c", {L"a\"b", L"c"}},
        SplitCase{L"\"unterminated program", {L"unterminated program"}},
        SplitCase{L"\"\"", {L""}},
        SplitCase{L"\"", {L""}},
        SplitCase{L"  lead", {L"", L"lead"}},
        SplitCase{L"   ", {L""}},
        SplitCase{L"prog \u4E2D\u6587 \"\u00E9 \u00E8\"",
                  {L"prog", L"\u4E2D\u6587", L"\u00E9 \u00E8"}}));

struct JoinCase {
  Args args;
  const wchar_t* expected;
};

class JoinCommandLine : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinCommandLine, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(GetParam().expected, join_command_line(GetParam().args));
}

INSTANTIATE_TEST_SUITE_P(
    Classic, JoinCommandLine,
    ::testing::Values(
        JoinCase{{}, L""},
        JoinCase{{L"prog", L"a", L"b"}, L"prog a b"},
        JoinCase{{L"prog", L"a b"}, L"prog \"a b\""},
        JoinCase{{L"prog", L""}, L"prog \"\""},
        JoinCase{{L"prog", L"a\\"}, L"prog a\\"},
        JoinCase{{L"prog", L"a b\\"}, L"prog \"a b\\\\\""},
        JoinCase{{L"prog", L"a\"b"}, L"prog \"a\\\"b\""},
        JoinCase{{L"prog", L"a\\\"b"}, L"prog \"a\\\\\\\"b\""},
        JoinCase{{L"prog", L"a\\\\b"}, L"prog a\\\\b"},
        JoinCase{{L"C:\\Program Files\\v.exe", L"x"}, L"\"C:\\Program Files\\v.exe\" x"},
        JoinCase{{L"C:\\dir\\"}, L"C:\\dir\\"},
        JoinCase{{L""}, L"\"\""},
        // Element 0 keeps a quote only when it can stand bare; otherwise the quotes go.
        JoinCase{{L"a\"b"}, L"a\"b"},
        JoinCase{{L"a\"b c"}, L"\"ab c\""},
        JoinCase{{L"\"x"}, L"\"x\""}));

// Element 0 as split_command_line can give it back: no quote, or bare with a quote inside.
std::wstring RandomText(std::mt19937* random, const std::wstring& alphabet, size_t max_length) {
  // Both bounds are inclusive, hence size() - 1 for the index; the alphabet must not be empty, or
  // that would wrap around. A length of 0 is possible and gives an empty element.
  std::uniform_int_distribution<size_t> length(0, max_length);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::wstring text;
  for (size_t n = length(*random); n > 0; --n) text += alphabet[pick(*random)];
  return text;
}

TEST(CommandLineRoundTrip, RandomArgumentListsSplitBackUnchanged) {
  std::mt19937 random(20240611);
  // No quote here, since element 0 can't carry one through quoting. Blanks and backslashes stay
  // in.
  const std::wstring program_chars = L"ab \t\\.\u00E9\u4E2D";
  // Quotes and backslashes appear twice so that they are drawn more often and meet in runs.
  const std::wstring arg_chars = L"ab \t\"\\\\\"\n\u00E9\u4E2D\U0001F600";
  std::uniform_int_distribution<size_t> count(1, 8);
  for (int round = 0; round < 5000; ++round) {
    Args args{RandomText(&random, program_chars, 12)};
    // Element 0 already counts as one, so a count of 1 adds no arguments and a count of 8 adds
    // seven.
    for (size_t n = count(random); n > 1; --n) args.push_back(RandomText(&random, arg_chars, 12));
    const std::wstring line = join_command_line(args);
    ASSERT_EQ(args, split_command_line(line)) << ::testing::PrintToString(line);
  }
}

// Starts from an arbitrary line, so the line itself may change on rejoining, but its elements must
// not.
TEST(CommandLineRoundTrip, SplittingIsStableForAnyLine) {
  std::mt19937 random(7);
  const std::wstring chars = L"a \t\"\"\\\\\\x\u00FC";
  for (int round = 0; round < 5000; ++round) {
    const std::wstring line = RandomText(&random, chars, 20);
    const Args args = split_command_line(line);
    ASSERT_EQ(args, split_command_line(join_command_line(args))) << ::testing::PrintToString(line);
  }
}

TEST(CommandLineRoundTrip, ProgramWithQuoteAndBlankLosesOnlyItsQuotes) {
  // The blank forces quotes around element 0, where inner quotes can't be escaped, so they are
  // dropped.
  const Args args{L"my \"prog\"", L"x y"};
  EXPECT_EQ((Args{L"my prog", L"x y"}), split_command_line(join_command_line(args)));
}

TEST(CommandLineLong, FortyKilobyteLinesSplitAndJoin) {
  std::wstring big;
  for (int i = 0; i < 4000; ++i) big += L"a \"b\\\" c\\";  // 10 characters a round
  const Args args{L"C:\\dir with space\\prog.exe", big, L"tail"};
  const std::wstring line = join_command_line(args);
  // Escaping takes the line past the limit: each round's 9 characters become 12, as one quote
  // gains a backslash and the \" pair gains two, so 4000 rounds give about 48000.
  EXPECT_GT(line.size(), 40000u);
  EXPECT_EQ(args, split_command_line(line));

  std::wstring many = L"prog";
  for (int i = 0; i < 10000; ++i) many += L" arg";
  const Args split = split_command_line(many);
  // The program plus 10000 arguments; stopping on a wrong count also keeps back() off an empty
  // list.
  ASSERT_EQ(10001u, split.size());
  EXPECT_EQ(L"arg", split.back());
}

}  // namespace
}  // namespace kd_common
