// vela-skin-gen: draws the built-in skin's artwork and packs it with the layouts into a ZIP.
//   vela-skin-gen OUTPUT_ZIP LAYOUT_DIR [PREVIEW_DIR]
//   vela-skin-gen --icon OUTPUT_ICO      (the executable's icon group, for the Windows build)
// LAYOUT_DIR holds MainWnd.xml and FailedDlg.xml; PREVIEW_DIR, when given, also receives every
// PNG under its skin name, for looking at the artwork. Exit 0 on success, 1 on a failure, 2 on
// a usage error.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app_icon.h"
#include "artwork.h"
#include "draw_kit.h"
#include "skin_zip.h"

namespace skin_gen {
namespace {

constexpr const char* kLayouts[] = {"MainWnd.xml", "FailedDlg.xml"};
constexpr std::streamsize kMaxLayoutBytes = 1 << 20;

bool ReadLayout(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(static_cast<size_t>(kMaxLayoutBytes) + 1, '\0');
  in.read(&(*out)[0], kMaxLayoutBytes + 1);
  const std::streamsize got = in.gcount();
  if (in.bad() || got > kMaxLayoutBytes) return false;
  out->resize(static_cast<size_t>(got));
  return true;
}

bool DrawAll(std::vector<SkinEntry>* entries) {
  for (const Artwork& art : AllArtwork()) {
    Image image(art.width, art.height);
    art.draw(image.cr(), art.width, art.height);
    SkinEntry entry{art.name, std::string()};
    if (!image.EncodePng(&entry.bytes)) {
      std::fprintf(stderr, "vela-skin-gen: cannot draw %s\n", art.name);
      return false;
    }
    entries->push_back(std::move(entry));
  }
  return true;
}

bool WritePreview(const std::string& folder, const std::vector<SkinEntry>& entries) {
  for (const SkinEntry& entry : entries) {
    const std::filesystem::path path = std::filesystem::path(folder) / entry.name;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(entry.bytes.data(), static_cast<std::streamsize>(entry.bytes.size()));
    if (ec || !out) {
      std::fprintf(stderr, "vela-skin-gen: cannot write %s\n", path.c_str());
      return false;
    }
  }
  return true;
}

int Run(const std::string& output, const std::string& layout_dir, const std::string& preview) {
  std::vector<SkinEntry> entries;
  if (!DrawAll(&entries)) return 1;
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
  if (argc == 3 && std::string(argv[1]) == "--icon") {
    std::string error;
    if (skin_gen::WriteAppIcon(argv[2], &error)) return 0;
    std::fprintf(stderr, "vela-skin-gen: %s\n", error.c_str());
    return 1;
  }
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: vela-skin-gen OUTPUT_ZIP LAYOUT_DIR [PREVIEW_DIR]\n"
                 "       vela-skin-gen --icon OUTPUT_ICO\n");
    return 2;
  }
  return skin_gen::Run(argv[1], argv[2], argc == 4 ? argv[3] : "");
}
