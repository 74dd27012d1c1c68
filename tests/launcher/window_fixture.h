// An installed product with a newer release waiting on the service, for the roads that go
// through the window: what the window showed is read back from its snapshots.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher_fixture.h"

namespace vela_test {

// Width and height from a PNG file's header; {0, 0} when it is no PNG.
inline std::pair<int, int> PngSize(const std::string& path) {
  const std::string bytes = ReadFile(path);
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be32 = [&](size_t at) {
    return static_cast<int>((static_cast<uint8_t>(bytes[at]) << 24) |
                            (static_cast<uint8_t>(bytes[at + 1]) << 16) |
                            (static_cast<uint8_t>(bytes[at + 2]) << 8) |
                            static_cast<uint8_t>(bytes[at + 3]));
  };
  return {be32(16), be32(20)};
}

class WindowRoadTest : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    SetEnv("VELA_UI", "offscreen");
    SetEnv("VELA_UI_SNAPSHOT_DIR", Shots());
    unsetenv("VELA_UI_DIALOG_ANSWER");
    unsetenv("VELA_UI_SCREEN");
    unsetenv("VELA_UI_DPI");
    std::filesystem::create_directories(Shots());
  }
  void TearDown() override {
    LauncherTest::TearDown();
    unsetenv("VELA_UI_SNAPSHOT_DIR");
    unsetenv("VELA_UI_DIALOG_ANSWER");
  }

  std::string Shots() const { return temp_.Join("shots"); }

  // Version 1 of the product is installed and recorded; version 2 changes game.dat and adds
  // data/level.dat (size bytes); the list also names product.zip, which an installed product
  // leaves aside. notes: the release has notes
  // (update page); otherwise it is silent (launch page).
  void PublishNextRelease(bool notes, size_t size = 4096) {
    WriteFile(Inst("config/config.ini"), "[Install]\nflag=1\n");
    WriteFile(Inst("game.dat"), "game data 1");
    const std::string product = temp_.Join("product");
    WriteFile(product + "/game.dat", "game data 2");
    WriteFile(product + "/data/level.dat", LevelData(size));
    WriteFile(product + "/velagc.exe", ReadFile(Inst("velagc.exe")));
    std::vector<std::string> args = {"--product", product, "--version", "1900"};
    if (notes) {
      args.insert(args.end(), {"--notes", "第二版：新的关卡"});
    } else {
      args.push_back("--silent");
    }
    ASSERT_TRUE(Publish(temp_.Join("release"), args));
  }
  static std::string LevelData(size_t size) {
    std::string data(size, 'x');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7919) % 26);
    return data;
  }

  // Snapshot files of one window class, in the order they were written.
  std::vector<std::string> Snapshots(const std::string& window_class) const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(Shots())) {
      const std::string name = entry.path().filename().string();
      if (name.size() > window_class.size() + 4 &&
          name.compare(name.size() - window_class.size() - 4, window_class.size(),
                       window_class) == 0) {
        found.push_back(entry.path().string());
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  static constexpr const char* kMainClass = "TARN_UPDATE_WND";
  static constexpr const char* kDialogClass = "update_failed_wnd";
};

}  // namespace vela_test
