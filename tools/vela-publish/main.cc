// vela-publish: writes a release folder (files, packages, update list, service answers).
#include <cstdio>
#include <string>

#include "common/tool_flags.h"
#include "options.h"
#include "publisher.h"

int main(int argc, char** argv) {
  vela_publish::PublishOptions options;
  std::string error;
  if (!vela_publish::ParsePublishOptions(argc, argv, options, error)) {
    return vela_tool::UsageExit("vela-publish", error, vela_publish::PublishUsage());
  }
  vela_publish::PublishSummary summary;
  if (!vela_publish::Publish(options, summary, error)) {
    std::fprintf(stderr, "vela-publish: %s\n", error.c_str());
    return 1;
  }
  std::printf("published %zu files and %zu packages to %s\n", summary.files, summary.packages,
              options.out_dir.c_str());
  return 0;
}
