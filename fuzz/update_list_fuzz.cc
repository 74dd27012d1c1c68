// The update list as the service sends it, through the engine's public ParseUpdateList over an
// installation in the scratch folder: it must never crash, every entry it keeps must name a file
// below the installation or the external-component folder as the system sees the path, the
// byte total must be the sum of the kept entries, and nothing on disk may change (the list is
// only read; downloads come later).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kd_common/text.h"
#include "launcher_core/launcher_core.h"
#include "launcher_core/paths.h"

namespace {

struct Installation {
  std::string root;
  std::string install;
  std::string components;
  std::vector<std::string> tree;  // the scratch folder as every input must leave it
  LauncherCoreWrapper engine;
};

// A product file and an external component that list entries can match, and a hot-update key
// for the product file, so the filters and the download list take their other branches too.
Installation& Prepared() {
  static Installation* const installation = [] {
    auto* made = new Installation;
    made->root = fuzz::FreshFolder("update_list");
    made->install = made->root + "/install";
    made->components = made->root + "/components";
    fuzz::FreshFolder("update_list/install/config");
    fuzz::FreshFolder("update_list/components");
    fuzz::WriteFile(made->install + "/readme.txt", "hello\n");
    fuzz::WriteFile(made->components + "/libcef.so", "cef");
    fuzz::WriteFile(made->install + "/config/config.ini",
                    "[hot_update]\nreadme.txt=b1946ac92492d2347c6235b4d2611184\n"
                    "[General]\nCustomModulePath=1\n");
    const std::string start_document =
        "{\"version\":1820,\"product_id\":3,\"channel_id\":3,\"product_type\":\"0\","
        "\"base_channel\":\"360_4tarn\",\"tnlauncer_exe\":\"velalauncher.exe\","
        "\"third_party_path\":\"" + made->components + "\"}";
    fuzz::Check(made->engine.InitConfig(
        start_document, kd_common::ansi_to_wide(made->install + "/velalauncher.exe")));
    made->tree = fuzz::TreeOf(fuzz::ScratchFolder());
    return made;
  }();
  return *installation;
}

// True when path, cut where the system would cut it (at a zero character), names something
// strictly below folder without a ".." part.
bool BelowAsTheSystemSeesIt(const std::wstring& path, const std::string& folder) {
  const std::string native = launcher_core::Native(path).c_str();
  if (native.compare(0, folder.size() + 1, folder + "/") != 0) return false;
  const std::string rest = native.substr(folder.size() + 1);
  if (rest.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = rest.find('/', start);
    const std::string part = rest.substr(start, slash == std::string::npos ? slash : slash - start);
    if (part == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Installation& installation = Prepared();
  LauncherCoreWrapper& engine = installation.engine;
  engine.Reset();
  const int32_t r = engine.ParseUpdateList(fuzz::Text(data, size));
  fuzz::Check(r == LauncherCoreWrapper::UPDATE_NONE || r == LauncherCoreWrapper::UPDATE_FILES ||
              r == LauncherCoreWrapper::UPDATE_ERR_LIST_PARSE ||
              r == LauncherCoreWrapper::UPDATE_ERR_EXCEPTION);

  int64_t total = 0;
  for (const UpdateItem& item : engine.update_items()) {
    fuzz::Check(item.size > 0 && !item.md5().empty() && !item.url().empty());
    fuzz::Check(launcher_core::IsContainedName(item.name()));
    const std::wstring local_path = engine.LocalPathOf(item);
    fuzz::Check(BelowAsTheSystemSeesIt(local_path, installation.install) ||
                (item.type == 1 && BelowAsTheSystemSeesIt(local_path, installation.components)));
    // The worker downloads each entry to the update folder under its name.
    fuzz::Check(BelowAsTheSystemSeesIt(engine.update_dir() + item.name(),
                                       installation.install + "/update"));
    fuzz::Check(!__builtin_add_overflow(total, item.size, &total));
  }
  if (r == LauncherCoreWrapper::UPDATE_FILES || r == LauncherCoreWrapper::UPDATE_NONE) {
    fuzz::Check(engine.total_bytes() == total);
    fuzz::Check((r == LauncherCoreWrapper::UPDATE_FILES) == (total > 0));
  }
  fuzz::Check(fuzz::TreeOf(fuzz::ScratchFolder()) == installation.tree);
  return 0;
}
