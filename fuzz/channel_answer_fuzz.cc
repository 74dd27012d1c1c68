// The channel-package answer (the channel's branding), through SkinManager's public ParseData and
// the two steps that act on what it took: the desktop shortcut and the tray name. The
// installation and the desktop ($HOME) are in the scratch folder and laid out afresh for each
// input: skin packages, a logo and its recorded copy, a stored shortcut name and an entry of ours
// on the desktop. The answer must never crash; afterwards every file that is new lies directly on
// the desktop and is an entry of ours, and the channel configuration holds no key the answer
// could have slipped in through a name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kd_common/os/desktop_entry.h"
#include "kd_common/profile.h"
#include "kd_common/skin_manager.h"
#include "kd_common/text.h"

namespace {

constexpr wchar_t kDefaultName[] = L"Vela游戏中心";
constexpr char kRequest[] =
    "{\"app_id\":\"qxPcClient_V3la2024\",\"busi_type\":\"tn_velagamecenters\","
    "\"channel_name\":\"360_4tarn\",\"product_type\":\"0\",\"req_channel\":3,\"version\":1820}";

struct Layout {
  std::string root;
  std::string install;
  std::string desktop;
  std::string target;
  std::vector<std::string> tree;  // the scratch folder as laid out, before the answer
};

void LayOut(const Layout& layout) {
  fuzz::FreshFolder("channel_answer");
  fuzz::FreshFolder("channel_answer/install/res");
  fuzz::FreshFolder("channel_answer/install/config");
  fuzz::FreshFolder("channel_answer/home/Desktop");
  const std::string& install = layout.install;
  fuzz::WriteFile(install + "/res/skinex.zip", "PK");
  fuzz::WriteFile(install + "/res/skinun.zip", "PK");
  fuzz::WriteFile(install + "/res/logo.ico", "ico");
  fuzz::WriteFile(install + "/res/ab12c.ico", "ico");
  fuzz::WriteFile(install + "/config/config.ini", "[skin]\nlogo=ab12c.ico\n");
  fuzz::WriteFile(install + "/channelconfig.cfg",
                  "[channel]\nfrom=360_4tarn\n[shortcut]\nname=Vela游戏中心\n");
  kd_common::os::DesktopEntry entry;
  entry.name = "Vela游戏中心";
  entry.program = layout.target;
  fuzz::Check(kd_common::os::write_desktop_entry(layout.desktop + "/Vela游戏中心.desktop", entry));
}

const Layout& Prepared() {
  static const Layout* const layout = [] {
    auto* made = new Layout;
    made->root = fuzz::FreshFolder("channel_answer");
    made->install = made->root + "/install";
    made->desktop = made->root + "/home/Desktop";
    made->target = made->install + "/velalauncher.exe";
    // The user's desktop is the one in the scratch folder.
    setenv("HOME", (made->root + "/home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    LayOut(*made);
    made->tree = fuzz::TreeOf(fuzz::ScratchFolder());
    return made;
  }();
  return *layout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Layout& layout = Prepared();
  LayOut(layout);
  const std::wstring install = kd_common::ansi_to_wide(layout.install);
  {
    SkinManager skin(nullptr, install, kd_common::ansi_to_wide(layout.target));
    skin.InitChannel(kRequest, kDefaultName);
    skin.ParseData(fuzz::Text(data, size));
    fuzz::Check(skin.UpdateShortcut());
    fuzz::Check(skin.UpdateTrayName());
  }

  const std::string desktop_prefix = "channel_answer/home/Desktop/";
  const std::set<std::string> before(layout.tree.begin(), layout.tree.end());
  for (const std::string& path : fuzz::TreeOf(fuzz::ScratchFolder())) {
    if (before.count(path) != 0) continue;
    fuzz::Check(path.compare(0, desktop_prefix.size(), desktop_prefix) == 0);
    const std::string name = path.substr(desktop_prefix.size());
    fuzz::Check(name.find('/') == std::string::npos);
    fuzz::Check(name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0);
    fuzz::Check(kd_common::os::desktop_entry_owner(layout.desktop + "/" + name, layout.target) ==
                kd_common::os::EntryOwner::kOurs);
  }

  const std::wstring config = install + L"/channelconfig.cfg";
  fuzz::Check(kd_common::profile_read_string(config, L"channel", L"from", L"", 64) ==
              L"360_4tarn");
  fuzz::Check(kd_common::profile_read_string(config, L"channel", L"kd_token", L"none", 64) ==
              L"none");
  return 0;
}
