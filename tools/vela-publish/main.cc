// vela-publish: writes a release folder (files, packages, update list, service answers), signed
// with the publisher's key when one is given.
#include <cstdio>
#include <string>

#include "common/tool_flags.h"
#include "options.h"
#include "publisher.h"
#include "signing_key.h"

namespace {

// A key that cannot be used is a usage error, found before anything is written.
constexpr int kBadKeyExit = 2;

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
  std::string error;
  if (!vela_publish::ParsePublishOptions(argc, argv, options, error)) {
    return vela_tool::UsageExit("vela-publish", error, vela_publish::PublishUsage());
  }
  if (!options.print_public_key.empty()) return PrintPublicKey(options.print_public_key);
  vela_publish::SigningKey key;
  if (!options.sign_key.empty() && !key.Load(options.sign_key, error)) {
    std::fprintf(stderr, "vela-publish: %s\n", error.c_str());
    return kBadKeyExit;
  }
  vela_publish::PublishSummary summary;
  if (!vela_publish::Publish(options, options.sign_key.empty() ? nullptr : &key, summary,
                             error)) {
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
