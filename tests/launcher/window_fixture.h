// An installed product with a newer release waiting on the service, for the roads that go
// through the window: what the window showed is read back from its snapshots.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kd_common/text.h"
#include "launcher_fixture.h"
#include "ui_toolkit/raster_image.h"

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
    std::vector<std::string> args = {"--product", product, "--release-version", "1900"};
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

// The pixel at the centre of a PNG file as 0xAARRGGBB (premultiplied); 0 when it is no PNG.
inline uint32_t PngCentrePixel(const std::string& path) {
  const std::unique_ptr<ui::Image> image = ui::DecodePng(ReadFile(path));
  const auto* pixels = dynamic_cast<const ui::RasterImage*>(image.get());
  return pixels ? pixels->PixelAt(pixels->width() / 2, pixels->height() / 2) : 0;
}

// The colour that fills every page and the failure dialog of the channel skin below, which
// nothing in the built-in skin paints at a window's centre.
constexpr uint32_t kChannelSkinColour = 0xffff00ffu;

// A channel's own skin package as the service hands it out (res/skinex.zip once taken): both
// layouts, whose pages and dialog are plain kChannelSkinColour, and the channel's logo. A window
// drawn from it is told apart from the built-in skin by its centre pixel.
inline bool WriteChannelSkin(const std::string& path, const std::string& logo) {
  const std::string main_layout =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Window size=\"730,500\" caption=\"0,0,0,60\">\n"
      "  <TabLayout name=\"MainTab\" selectedid=\"0\">\n"
      "    <VerticalLayout bkcolor=\"#ffff00ff\">\n"
      "      <UpdateProgress name=\"dl_progress\" float=\"true\" pos=\"38,362,0,0\" width=\"593\""
      " height=\"10\" hor=\"true\"/>\n"
      "    </VerticalLayout>\n"
      "    <VerticalLayout bkcolor=\"#ffff00ff\">\n"
      "      <LaunchProgress name=\"launch_progress\" float=\"true\" pos=\"45,150,0,0\""
      " width=\"90\" height=\"6\" hor=\"true\"/>\n"
      "    </VerticalLayout>\n"
      "  </TabLayout>\n"
      "</Window>\n";
  const std::string dialog_layout =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Window size=\"328,180\">\n"
      "  <VerticalLayout bkcolor=\"#ffff00ff\">\n"
      "    <Button name=\"cancel_btn\" float=\"true\" pos=\"24,140,0,0\" width=\"60\""
      " height=\"30\"/>\n"
      "    <Button name=\"retry_btn\" float=\"true\" pos=\"244,140,0,0\" width=\"60\""
      " height=\"30\"/>\n"
      "  </VerticalLayout>\n"
      "</Window>\n";
  return WriteZip(path, {{"layout/MainWnd.xml", main_layout},
                         {"layout/FailedDlg.xml", dialog_layout},
                         {"logo.ico", logo}});
}

// The roads of a whole start seen from outside: which process of the installation did what
// (each names itself at the head of its log lines), the resume argument an updater copy is
// given, and a next launcher that is a real program.
class RoadTest : public WindowRoadTest {
 protected:
  // The resume argument for update_type with the release's list on the service and notes: what
  // a launcher hands its updater copy, enciphered with the data key.
  std::string ResumeArgument(int update_type, const std::string& notes) const {
    Json::Value resume(Json::objectValue);
    resume["is_gray_update"] = 0;
    resume["update_content"] = notes;
    resume["update_type"] = update_type;
    resume["xml_url"] = service_.http_base() + "update.xml";
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string plain = Json::writeString(writer, resume) + "\n";
    const std::string key = kd_common::build_settings::kDataKey;
    return kd_common::EncryptToHex(plain.data(), plain.size(), key.data(), key.size());
  }

  // The launcher this build made with a trailer after its last byte: another file to the
  // update, the same program to the system.
  static std::string NextLauncher() {
    return ReadFile(ProductBinDir() + "/velalauncher.exe") + "\n# the next release\n";
  }

  // Lines written by processes that log as `name` ("velalauncher", "__update__").
  std::vector<std::string> LinesOf(const std::string& name) const {
    std::vector<std::string> lines;
    std::istringstream text(LogText());
    for (std::string line; std::getline(text, line);)
      if (line.rfind("[" + name + "]", 0) == 0) lines.push_back(line);
    return lines;
  }
  // The thread that wrote a log line (a process's first thread has the process's id); 0 when
  // the line names none.
  static uint32_t ThreadOf(const std::string& line) {
    const size_t at = line.find("[tid ");
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::strtoul(
                                               line.c_str() + at + 5, nullptr, 10));
  }
  // The number after "pid = " in the first of lines that holds `function` and that text; 0
  // when there is none.
  static uint32_t StartedPid(const std::vector<std::string>& lines, const std::string& function) {
    for (const std::string& line : lines) {
      const size_t at = line.find("pid = ");
      if (line.find("[" + function + "]") != std::string::npos && at != std::string::npos)
        return static_cast<uint32_t>(std::strtoul(line.c_str() + at + 6, nullptr, 10));
    }
    return 0;
  }

  // The process id in a snapshot's name ("<time>-<pid>-<sequence>-<class>.png").
  static uint32_t ProcessOf(const std::string& shot) {
    const std::string name = std::filesystem::path(shot).filename().string();
    const size_t dash = name.find('-');
    return dash == std::string::npos
               ? 0
               : static_cast<uint32_t>(std::strtoul(name.c_str() + dash + 1, nullptr, 10));
  }
  // Snapshots of one window class written by the process pid (their names carry it, as seven
  // digits).
  std::vector<std::string> SnapshotsBy(const std::string& window_class, uint32_t pid) const {
    std::vector<std::string> found;
    std::string mark = std::to_string(pid);
    if (mark.size() < 7) mark.insert(0, 7 - mark.size(), '0');
    mark = "-" + mark + "-";
    for (const std::string& shot : Snapshots(window_class))
      if (std::filesystem::path(shot).filename().string().find(mark) != std::string::npos)
        found.push_back(shot);
    return found;
  }
};

}  // namespace vela_test
