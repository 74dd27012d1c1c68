// vela-skin-gen: draws the built-in skin's artwork and packs it with the layouts into a ZIP.
//   vela-skin-gen OUTPUT_ZIP LAYOUT_DIR [PREVIEW_DIR]
//   vela-skin-gen --icon OUTPUT_ICO      (the executable's icon group, for the Windows build)
// LAYOUT_DIR holds MainWnd.xml and FailedDlg.xml; PREVIEW_DIR, when given, also receives every
// PNG under its skin name, for looking at the artwork. Exit 0 on success (and for --help,
// --version), 1 on a failure, 2 on a usage error.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app_icon.h"
#include "common/tool_flags.h"
#include "artwork.h"
#include "draw_kit.h"
#include "skin_zip.h"

namespace skin_gen {
namespace {

// Packed in this order after the artwork, each under layout/.
constexpr const char* kLayouts[] = {"MainWnd.xml", "FailedDlg.xml"};

constexpr const char kUsage[] =
    "usage: vela-skin-gen OUTPUT_ZIP LAYOUT_DIR [PREVIEW_DIR]\n"
    "       vela-skin-gen --icon OUTPUT_ICO\n"
    "       vela-skin-gen --help | --version\n"
    "Draws the built-in skin's artwork and packs it with the layouts of LAYOUT_DIR\n"
    "(MainWnd.xml, FailedDlg.xml) into OUTPUT_ZIP; PREVIEW_DIR receives every PNG.\n"
    "--icon writes the executable's icon group instead.\n";
// One MiB; ReadLayout refuses anything larger.
constexpr std::streamsize kMaxLayoutBytes = 1 << 20;

bool ReadLayout(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // One byte more than the limit, so an oversized file shows itself without asking for its size:
  // 1048576 bytes pass, 1048577 do not.
  out->assign(static_cast<size_t>(kMaxLayoutBytes) + 1, '\0');
  in.read(&(*out)[0], kMaxLayoutBytes + 1);
  const std::streamsize got = in.gcount();
  // Reaching the end early sets the stream's eof and fail bits, which is the normal case here, so
  // only bad() counts as a read error.
  if (in.bad() || got > kMaxLayoutBytes) return false;
  // Cuts off the zero padding left beyond the bytes read.
  out->resize(static_cast<size_t>(got));
  return true;
}

bool DrawAll(std::vector<SkinEntry>* entries) {
  for (const Artwork& art : AllArtwork()) {
    Image image(art.width, art.height);
    // The result needs no check here: a drawing error stays in the image's context and makes
    // EncodePng fail.
    art.draw(image.cr(), art.width, art.height);
    SkinEntry entry{art.name, std::string()};
    if (!image.EncodePng(&entry.bytes)) {
      std::fprintf(stderr, "vela-skin-gen: cannot draw %s\n", art.name);
      return false;
    }
    // The order of AllArtwork becomes the order of entries in the archive, so changing it changes
    // the archive's bytes.
    entries->push_back(std::move(entry));
  }
  return true;
}

bool WritePreview(const std::string& folder, const std::vector<SkinEntry>& entries) {
  for (const SkinEntry& entry : entries) {
    // The slashes in an entry's name become folders below the preview folder, which is why the
    // parent is created for each file. A folder that already exists is not an error.
    const std::filesystem::path path = std::filesystem::path(folder) / entry.name;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(entry.bytes.data(), static_cast<std::streamsize>(entry.bytes.size()));
    // One test covers creating the folder, opening the file and writing it, since writing to a
    // stream that failed to open does nothing and leaves it failed.
    if (ec || !out) {
      std::fprintf(stderr, "vela-skin-gen: cannot write %s\n", path.c_str());
      return false;
    }
  }
  return true;
}

// Returns the process exit code. The archive is written last, so a failure in the drawing, the
// preview or the layouts leaves an existing output file as it was.
int Run(const std::string& output, const std::string& layout_dir, const std::string& preview) {
  std::vector<SkinEntry> entries;
  if (!DrawAll(&entries)) return 1;
  // Must come before the layouts are appended, because the preview writes whatever entries holds
  // and should get only the PNGs.
  if (!preview.empty() && !WritePreview(preview, entries)) return 1;
  for (const char* name : kLayouts) {
    SkinEntry layout{std::string("layout/") + name, std::string()};
    const std::string path = layout_dir + "/" + name;
    if (!ReadLayout(path, &layout.bytes)) {
      std::fprintf(stderr, "vela-skin-gen: cannot read %s\n", path.c_str());
      return 1;
    }
    entries.push_back(std::move(layout));
  }
  std::string error;
  if (!WriteSkinZip(output, {"framework/", "layout/"}, entries, &error)) {
    std::fprintf(stderr, "vela-skin-gen: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace skin_gen

int main(int argc, char** argv) {
  std::string icon;
  vela_tool::FlagTable flags;
  flags["--icon"] = {true, vela_tool::SetNonEmptyText(icon)};
  std::vector<std::string> operands;
  std::string error;
  vela_tool::CommandLine parsed = vela_tool::ParseFlags(argc, argv, flags, error, &operands);
  // An empty icon stands for no --icon. Exactly one of the two modes can hold: the icon with no
  // operands, or the skin with two or three.
  const bool icon_alone = !icon.empty() && operands.empty();
  const bool skin = icon.empty() && (operands.size() == 2 || operands.size() == 3);
  // Checked only when parsing ended in kRun, so a request for help or an earlier parse error keeps
  // its own result and message.
  if (parsed == vela_tool::CommandLine::kRun && !icon_alone && !skin) {
    error = icon.empty() ? "give OUTPUT_ZIP LAYOUT_DIR [PREVIEW_DIR]"
                         : "--icon takes no other argument";
    parsed = vela_tool::CommandLine::kBad;
  }
  if (parsed != vela_tool::CommandLine::kRun) {
    return vela_tool::NonRunExit({"vela-skin-gen", VELA_TOOL_VERSION, skin_gen::kUsage}, parsed,
                                 error);
  }
  if (icon_alone) {
    if (skin_gen::WriteAppIcon(icon, &error)) return 0;
    std::fprintf(stderr, "vela-skin-gen: %s\n", error.c_str());
    return 1;
  }
  // The checks above leave two or three operands here, so the first two exist.
  return skin_gen::Run(operands[0], operands[1], operands.size() == 3 ? operands[2] : "");
}
