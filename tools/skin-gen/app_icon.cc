#include "app_icon.h"

#include <cstdint>
#include <fstream>
#include <vector>

#include "draw_kit.h"
#include "palette.h"

namespace skin_gen {
namespace {

// Thirteen sizes: the shell's small, list, tile and jumbo views at 100 % to 200 % scaling.
constexpr int kSizes[] = {16, 20, 24, 30, 32, 36, 40, 48, 60, 64, 72, 96, 256};
constexpr size_t kDirectoryEntryBytes = 16;
constexpr size_t kHeaderBytes = 6;

// A rounded tile in the accent gradient with a white "V" across it.
void DrawMark(cairo_t* cr, int size) {
  const double s = size;
  RoundedRect(cr, s * 0.04, s * 0.04, s * 0.92, s * 0.92, s * 0.22);
  FillVertical(cr, s * 0.04, s * 0.96, kAccentLight, kAccentDeep);
  SetColor(cr, kWhite);
  cairo_set_line_width(cr, s * 0.13);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, s * 0.28, s * 0.30);
  cairo_line_to(cr, s * 0.50, s * 0.72);
  cairo_line_to(cr, s * 0.72, s * 0.30);
  cairo_stroke(cr);
}

void PutLe16(std::string* out, unsigned value) {
  out->push_back(static_cast<char>(value & 0xff));
  out->push_back(static_cast<char>((value >> 8) & 0xff));
}

void PutLe32(std::string* out, uint32_t value) {
  PutLe16(out, value & 0xffff);
  PutLe16(out, value >> 16);
}

}  // namespace

bool WriteAppIcon(const std::string& path, std::string* error) {
  std::vector<std::string> images;
  for (int size : kSizes) {
    Image image(size, size);
    DrawMark(image.cr(), size);
    std::string png;
    if (!image.ok() || !image.EncodePng(&png)) {
      *error = "cannot draw the icon at " + std::to_string(size) + " pixels";
      return false;
    }
    images.push_back(std::move(png));
  }
  // ICONDIR, then one ICONDIRENTRY per image (a width or height of 256 is written as 0), then
  // the images in the same order.
  std::string ico;
  PutLe16(&ico, 0);
  PutLe16(&ico, 1);
  PutLe16(&ico, static_cast<unsigned>(images.size()));
  uint32_t offset = static_cast<uint32_t>(kHeaderBytes + kDirectoryEntryBytes * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const unsigned side = kSizes[i] >= 256 ? 0 : static_cast<unsigned>(kSizes[i]);
    ico.push_back(static_cast<char>(side));
    ico.push_back(static_cast<char>(side));
    ico.push_back(0);  // no palette
    ico.push_back(0);
    PutLe16(&ico, 1);   // colour planes
    PutLe16(&ico, 32);  // bits per pixel
    PutLe32(&ico, static_cast<uint32_t>(images[i].size()));
    PutLe32(&ico, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const std::string& png : images) ico += png;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(ico.data(), static_cast<std::streamsize>(ico.size()));
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace skin_gen
