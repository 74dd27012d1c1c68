// vela-publish: writes a release folder (files, packages, update list, service answers), signed
// with the publisher's key when one is given.
#include <cstdio>
#include <string>
#include <vector>

#include "common/tool_flags.h"
#include "options.h"
#include "progress_meter.h"
#include "publisher.h"
#include "signing_key.h"

namespace {

// A key that cannot be used, or a release folder inside a source folder, is a usage error,
// found before anything is written.
constexpr int kBadKeyExit = 2;
constexpr int kBadFoldersExit = 2;

int PrintPublicKey(const std::string& path) {
  vela_publish::SigningKey key;
  std::string error;
  if (!key.Load(path, error)) {
    std::fprintf(stderr, "vela-publish: %s\n", error.c_str());
    return kBadKeyExit;
  }
  std::printf("%s\n", vela_publish::ReleaseKeysLine(key).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vela_publish::PublishOptions options;
  std::vector<std::string> notes;
  std::string error;
  const vela_tool::CommandLine parsed =
      vela_publish::ParsePublishOptions(argc, argv, options, notes, error);
  for (const std::string& note : notes) std::fprintf(stderr, "vela-publish: %s\n", note.c_str());
  if (parsed != vela_tool::CommandLine::kRun) {
    const vela_tool::ToolInfo tool{"vela-publish", VELA_TOOL_VERSION, vela_publish::PublishUsage()};
    return vela_tool::NonRunExit(tool, parsed, error);
  }
  if (!options.print_public_key.empty()) return PrintPublicKey(options.print_public_key);
  if (!vela_publish::CheckFolders(options, error)) {
    std::fprintf(stderr, "vela-publish: %s\n", error.c_str());
    return kBadFoldersExit;
  }
  options.progress = vela_publish::StderrIsTerminal();
  vela_publish::SigningKey key;
  if (!options.sign_key.empty() && !key.Load(options.sign_key, error)) {
    std::fprintf(stderr, "vela-publish: %s\n", error.c_str());
    return kBadKeyExit;
  }
  vela_publish::PublishSummary summary;
  const bool published =
      vela_publish::Publish(options, options.sign_key.empty() ? nullptr : &key, summary, error);
  for (const vela_publish::LeftOut& file : summary.left_out) {
    std::fprintf(stderr, "vela-publish: left out %s: %s\n", file.path.c_str(),
                 file.reason.c_str());
  }
  if (!published) {
    std::fprintf(stderr, "vela-publish: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "vela-publish: reused %zu of %zu files\n", summary.reused, summary.sources);
  for (const std::string& warning : summary.warnings) {
    std::fprintf(stderr, "vela-publish: warning: %s\n", warning.c_str());
  }
  if (options.sign_key.empty()) {
    std::printf("published %zu files and %zu packages to %s\n", summary.files, summary.packages,
                options.out_dir.c_str());
    return 0;
  }
  // Signed: stdout holds the settings line alone, for scripts to take; the summary goes aside.
  std::printf("%s\n", vela_publish::ReleaseKeysLine(key).c_str());
  std::fprintf(stderr, "published %zu files and %zu packages to %s, signed with serial %lld\n",
               summary.files, summary.packages, options.out_dir.c_str(),
               static_cast<long long>(summary.serial));
  return 0;
}
