// The command lines of the tools, run as processes: --help and --version answer with exit code
// 0, an unknown option or a missing or refused value is a one-line usage error with exit code 2,
// and values may follow an "=".
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/servers.h"

namespace {

using vela_test::RunProcessCapture;

struct Tool {
  const char* name;          // the file in the build's bin folder, and how the tool names itself
  const char* value_option;  // an option that takes a value; null for the client stand-in, which
                             // records any start but a lone --help or --version
  const char* refused;       // "--option=value" with a value the option refuses
};

void PrintTo(const Tool& tool, std::ostream* out) { *out << tool.name; }

const Tool kTools[] = {
    {"vela-publish", "--product", "--jobs=0"},
    {"vela-service", "--release", "--port=70000"},
    {"vela-engine-driver", "--install", "--install="},
    {"vela-ui-shots", "--page", "--page=sideways"},
    {"vela-skin-gen", "--icon", "--icon="},
};
const Tool kClient = {"velagc.exe", nullptr, nullptr};

std::string TestName(const ::testing::TestParamInfo<Tool>& info) {
  std::string name;
  for (const char* c = info.param.name; *c; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
}

class ToolOptions : public ::testing::TestWithParam<Tool> {
 protected:
  int Run(const std::vector<std::string>& args, std::string& output) const {
    std::vector<std::string> argv = {std::string(VELA_BIN_DIR) + "/" + GetParam().name};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcessCapture(argv, output);
  }
  std::string UsageError(const std::string& message) const {
    const std::string name = GetParam().name;
    return name + ": " + message + " (see " + name + " --help)\n";
  }
};

// Every tool, the client stand-in included.
using ToolQueries = ToolOptions;

TEST_P(ToolQueries, HelpPrintsTheUsageAndSucceeds) {
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    std::string output;
    EXPECT_EQ(0, Run({help}, output)) << output;
    EXPECT_EQ(0u, output.find(std::string("usage: ") + GetParam().name + " ")) << output;
    EXPECT_NE(std::string::npos, output.find("--version")) << output;
  }
}

TEST_P(ToolQueries, VersionNamesTheToolAndItsVersion) {
  std::string output;
  EXPECT_EQ(0, Run({"--version"}, output)) << output;
  EXPECT_TRUE(std::regex_match(output, std::regex(std::string(GetParam().name) +
                                                  " [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << output;
}

TEST_P(ToolOptions, UnknownOptionIsAOneLineUsageError) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--no-such-option"}, "unknown option --no-such-option"},
      {{"--no-such-option=1"}, "unknown option --no-such-option"},
      {{"-q"}, "unknown option -q"},
      {{"--help=yes"}, "option --help takes no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::string output;
    EXPECT_EQ(2, Run(c.args, output));
    EXPECT_EQ(UsageError(c.message), output);
  }
}

TEST_P(ToolOptions, MissingOrRefusedValueIsAOneLineUsageError) {
  const std::string option = GetParam().value_option;
  const std::string refused = GetParam().refused;
  const size_t equals = refused.find('=');
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{option}, "option " + option + " needs a value"},
      {{refused},
       "bad value for " + refused.substr(0, equals) + ": '" + refused.substr(equals + 1) + "'"},
      {{refused.substr(0, equals), refused.substr(equals + 1)},
       "bad value for " + refused.substr(0, equals) + ": '" + refused.substr(equals + 1) + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::string output;
    EXPECT_EQ(2, Run(c.args, output));
    EXPECT_EQ(UsageError(c.message), output);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryTool, ToolOptions, ::testing::ValuesIn(kTools), TestName);
INSTANTIATE_TEST_SUITE_P(EveryTool, ToolQueries,
                         ::testing::Values(kTools[0], kTools[1], kTools[2], kTools[3], kTools[4],
                                           kClient),
                         TestName);

}  // namespace
