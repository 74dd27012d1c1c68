// Drawing with cairo (images, fills, clips) and pango (text), PNG decoding and encoding.
#include "ui_toolkit/canvas_cairo.h"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>

#include "kd_common/os/file_io.h"

namespace ui {
namespace {

// Pango counts in 1/1024 pixel in an int: sizes past these would overflow, and no text that
// large is readable anyway.
constexpr int kMaxFontPixels = 4096;
// Times PANGO_SCALE (1024) this is 2^30, which still fits in an int; doubling it would not.
constexpr int kMaxLayoutWidth = 1 << 20;

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Signature, IHDR length and type, then width and height (big-endian).
constexpr size_t kPngHeaderBytes = 24;
// After the layout's face: names the Windows skins use, then the CJK fonts a Linux desktop
// has, so Chinese text never falls back to boxes.
constexpr const char* kFallbackFamilies =
    "Microsoft YaHei,WenQuanYi Micro Hei,Noto Sans CJK SC,Droid Sans Fallback,DejaVu Sans";
constexpr size_t kMaxFaceBytes = 256;

// Cairo takes each channel as a fraction from 0 to 1, not premultiplied: 0x80FF0000 becomes red
// 1.0 with alpha 128/255, about half opaque.
void SetSourceArgb(cairo_t* cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0,
                        (argb & 0xff) / 255.0, ((argb >> 24) & 0xff) / 255.0);
}

// Owns a PangoFontDescription.
struct FontDescription {
  explicit FontDescription(const FontSpec& font) {
    std::string face = font.face.substr(0, kMaxFaceBytes);
    // A comma would split the face into families of its own.
    std::replace(face.begin(), face.end(), ',', ' ');
    std::string families = face.empty() ? kFallbackFamilies : face + "," + kFallbackFamilies;
    desc = pango_font_description_new();
    pango_font_description_set_family(desc, families.c_str());
    // An absolute size is in device units, so FontSpec's pixel height is used as it is, without a
    // points-to-pixels conversion. Zero and negative sizes become 1.
    pango_font_description_set_absolute_size(desc, std::min(std::max(font.size, 1), kMaxFontPixels) * PANGO_SCALE);
    pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  }
  ~FontDescription() { pango_font_description_free(desc); }
  // A copy would free the same description twice.
  FontDescription(const FontDescription&) = delete;
  FontDescription& operator=(const FontDescription&) = delete;
  PangoFontDescription* desc;
};

// Owns a PangoLayout holding bounded, valid UTF-8 text in one font.
class Layout {
 public:
  Layout(cairo_t* cr, const std::string& utf8, const FontSpec& font)
      : layout_(pango_cairo_create_layout(cr)) {
    FontDescription desc(font);
    // Pango copies the description, so desc may be freed when the constructor ends.
    pango_layout_set_font_description(layout_, desc.desc);
    // Pango refuses invalid UTF-8 (and embedded NULs) outright; replace them instead.
    size_t length = std::min(utf8.size(), kMaxTextBytes);
    // The cut above counts bytes and can split a character; the broken tail then becomes a
    // replacement character. The result is a new NUL-terminated string, hence the -1 below and the
    // g_free.
    gchar* valid = g_utf8_make_valid(utf8.data(), static_cast<gssize>(length));
    pango_layout_set_text(layout_, valid, -1);
    g_free(valid);
    if (font.underline) {
      PangoAttrList* attrs = pango_attr_list_new();
      // The list takes over the attribute, which by default spans the whole text. The layout holds
      // its own reference to the list, so ours is dropped right after.
      pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
      pango_layout_set_attributes(layout_, attrs);
      pango_attr_list_unref(attrs);
    }
  }
  ~Layout() { g_object_unref(layout_); }
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

  // Breaks between words, and inside a word when it is wider than the line by itself. A negative
  // width is raised to 0 because Pango reads -1 as no wrapping at all.
  void Wrap(int width) {
    pango_layout_set_width(layout_, std::min(std::max(width, 0), kMaxLayoutWidth) * PANGO_SCALE);
    pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
  }
  // Single paragraph mode keeps line breaks in the text from starting new lines, and text wider
  // than width ends in an ellipsis.
  void OneLine(int width) {
    pango_layout_set_width(layout_, std::min(std::max(width, 0), kMaxLayoutWidth) * PANGO_SCALE);
    pango_layout_set_single_paragraph_mode(layout_, TRUE);
    pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_END);
  }
  int Height() const {
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout_, &width, &height);
    return height;
  }
  PangoLayout* get() const { return layout_; }

 private:
  PangoLayout* layout_;
};

// A source rectangle split at its corner margins, with the matching destination splits.
struct Slices {
  // Four edges per axis bound three bands, so the two axes together give nine slices.
  int src_x[4], src_y[4], dst_x[4], dst_y[4];
};

// Margins a and b of a length, shrunk in proportion when together they exceed it.
void FitMargins(int length, int* a, int* b) {
  *a = std::max(*a, 0);
  *b = std::max(*b, 0);
  // Expects a length of 0 or more, so total is above zero when the division is reached. For length
  // 10 with margins 15 and 5, a becomes 15 * 10 / 20 = 7 and b takes the remaining 3, which leaves
  // no middle band and no rounding gap.
  if (*a + *b <= length) return;
  int total = *a + *b;
  *a = static_cast<int>(static_cast<int64_t>(*a) * length / total);
  *b = length - *a;
}

// Margins are fitted to the source first and then to the destination, so corners keep their size
// unless the destination is too small. Source 0..30 drawn to 100..200 with margins of 10 splits at
// 0, 10, 20, 30 and 100, 110, 190, 200.
void SplitAxis(int src0, int src1, int dst0, int dst1, int m0, int m1, int* src, int* dst) {
  FitMargins(src1 - src0, &m0, &m1);
  int d0 = m0, d1 = m1;
  FitMargins(dst1 - dst0, &d0, &d1);
  src[0] = src0, src[1] = src0 + m0, src[2] = src1 - m1, src[3] = src1;
  dst[0] = dst0, dst[1] = dst0 + d0, dst[2] = dst1 - d1, dst[3] = dst1;
}

// Draws one slice scaled into its destination. A sub-surface with padded edges keeps a scaled
// slice from sampling its neighbours or fading out at its border.
void DrawSlice(cairo_t* cr, const CairoImage& picture, int sx0, int sy0, int sx1, int sy1,
               int dx0, int dy0, int dx1, int dy1, uint8_t fade) {
  // Zero margins produce empty bands, which are skipped here; this also keeps the scale factors
  // below from dividing by zero.
  if (sx1 <= sx0 || sy1 <= sy0 || dx1 <= dx0 || dy1 <= dy0) return;
  const bool scaling = dx1 - dx0 != sx1 - sx0 || dy1 - dy0 != sy1 - sy0;
  // The scaled copy belongs to picture, so it is drawn pixel for pixel and not destroyed here.
  // Null means no copy is kept for this size, and the code below scales while drawing.
  if (cairo_surface_t* scaled =
          scaling ? picture.Scaled(sx0, sy0, sx1, sy1, dx1 - dx0, dy1 - dy0) : nullptr) {
    cairo_save(cr);
    cairo_rectangle(cr, dx0, dy0, dx1 - dx0, dy1 - dy0);
    cairo_clip(cr);
    cairo_set_source_surface(cr, scaled, dx0, dy0);
    if (fade == 255) {
      cairo_paint(cr);
    } else {
      cairo_paint_with_alpha(cr, fade / 255.0);
    }
    cairo_restore(cr);
    return;
  }
  cairo_surface_t* surface = picture.surface();
  cairo_surface_t* slice =
      cairo_surface_create_for_rectangle(surface, sx0, sy0, sx1 - sx0, sy1 - sy0);
  cairo_save(cr);
  cairo_rectangle(cr, dx0, dy0, dx1 - dx0, dy1 - dy0);
  cairo_clip(cr);
  // Translate before scale, so the slice's origin lands on (dx0, dy0) and that offset is not
  // scaled itself.
  cairo_translate(cr, dx0, dy0);
  cairo_scale(cr, static_cast<double>(dx1 - dx0) / (sx1 - sx0),
              static_cast<double>(dy1 - dy0) / (sy1 - sy0));
  cairo_set_source_surface(cr, slice, 0, 0);
  cairo_pattern_t* pattern = cairo_get_source(cr);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
  if (fade == 255) {
    cairo_paint(cr);
  } else {
    cairo_paint_with_alpha(cr, fade / 255.0);
  }
  cairo_restore(cr);
  cairo_surface_destroy(slice);
}

// The closure pairs the bytes with a read position. A request for more than is left fails without
// moving the position, so the position stays within the string and the subtraction cannot wrap.
cairo_status_t ReadFromString(void* closure, unsigned char* data, unsigned int length) {
  auto* cursor = static_cast<std::pair<const std::string*, size_t>*>(closure);
  const std::string& bytes = *cursor->first;
  if (length > bytes.size() - cursor->second) return CAIRO_STATUS_READ_ERROR;
  memcpy(data, bytes.data() + cursor->second, length);
  cursor->second += length;
  return CAIRO_STATUS_SUCCESS;
}

cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The caller must make sure four bytes exist at `at`. Going through unsigned char stops bytes of
// 0x80 and above from being sign-extended. The bytes 00 00 01 00 give 256.
uint32_t BigEndian32(const std::string& bytes, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// The header's dimensions are checked before decoding so that a hostile PNG cannot make
// cairo allocate gigabytes.
bool PngHeaderAcceptable(const std::string& bytes) {
  if (bytes.size() < kPngHeaderBytes) return false;
  if (memcmp(bytes.data(), kPngSignature, sizeof(kPngSignature)) != 0) return false;
  if (bytes.compare(12, 4, "IHDR") != 0) return false;
  int64_t width = BigEndian32(bytes, 16);
  int64_t height = BigEndian32(bytes, 20);
  return width > 0 && height > 0 && width * height <= kMaxImagePixels;
}

}  // namespace

// --- CairoImage ---

namespace {

// Bytes held in scaled copies by every image together (UI thread only): a skin that draws many
// pictures at many sizes draws the rest without keeping copies.
int64_t g_scaled_bytes = 0;
constexpr int64_t kMaxScaledBytes = 64ll * 1024 * 1024;

// Used both when a copy is added to g_scaled_bytes and when it is dropped, so the two amounts
// match.
int64_t SurfaceBytes(cairo_surface_t* surface) {
  return int64_t{4} * cairo_image_surface_get_width(surface) *
         cairo_image_surface_get_height(surface);
}

}  // namespace

CairoImage::CairoImage(cairo_surface_t* surface) : surface_(surface) {}
// The image owns its surface. The scaled copies go first, which also gives their bytes back to the
// total shared by all images.
CairoImage::~CairoImage() {
  ForgetScaled();
  cairo_surface_destroy(surface_);
}

void CairoImage::ForgetScaled() const {
  for (auto& entry : scaled_) {
    g_scaled_bytes -= SurfaceBytes(entry.second);
    cairo_surface_destroy(entry.second);
  }
  scaled_.clear();
}

// Returns a cached copy of the source rectangle at the given size, making it on first use. The
// cache owns the result, which stays valid until a later call on this image empties the cache or
// the image is destroyed. Null tells the caller to scale by itself.
cairo_surface_t* CairoImage::Scaled(int sx0, int sy0, int sx1, int sy1, int width,
                                    int height) const {
  // Small slices are cheap to scale each time; a few large ones (backgrounds, bars at each DPI)
  // are what repaints spend their time on.
  constexpr int64_t kMinPixels = 64 * 64;
  constexpr int64_t kMaxPixels = 4 * 1024 * 1024;
  constexpr size_t kMaxEntries = 8;
  const int64_t pixels = static_cast<int64_t>(width) * height;
  // The lower bound is 4096 pixels, so a 100 x 40 slice (4000) is not cached.
  if (pixels < kMinPixels || pixels > kMaxPixels) return nullptr;
  const std::array<int, 6> key{sx0, sy0, sx1, sy1, width, height};
  const auto found = scaled_.find(key);
  if (found != scaled_.end()) return found->second;
  // A full cache is emptied as a whole, with no tracking of which copy was used last. It comes
  // before the byte check so the freed bytes count towards the new copy.
  if (scaled_.size() >= kMaxEntries) ForgetScaled();
  // Four bytes per pixel: a 1920 x 1080 copy takes 8,294,400 bytes, so eight of them fit under the
  // limit.
  if (g_scaled_bytes + 4 * pixels > kMaxScaledBytes) return nullptr;
  cairo_surface_t* scaled = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(scaled);
  cairo_surface_t* slice = cairo_surface_create_for_rectangle(surface_, sx0, sy0, sx1 - sx0,
                                                              sy1 - sy0);
  cairo_scale(cr, static_cast<double>(width) / (sx1 - sx0),
              static_cast<double>(height) / (sy1 - sy0));
  cairo_set_source_surface(cr, slice, 0, 0);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  // Replaces the target's pixels, alpha included, instead of blending over them.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(slice);
  // Cairo objects in an error state ignore further drawing, so a failed allocation can be checked
  // once here, before the copy is counted or stored.
  if (cairo_surface_status(scaled) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(scaled);
    return nullptr;
  }
  g_scaled_bytes += SurfaceBytes(scaled);
  scaled_[key] = scaled;
  return scaled;
}

int CairoImage::width() const { return cairo_image_surface_get_width(surface_); }
int CairoImage::height() const { return cairo_image_surface_get_height(surface_); }

uint32_t CairoImage::PixelAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= width() || y >= height()) return 0;
  // Pending drawing has to reach memory before the pixels are read directly. Rows are stepped by
  // the stride, which may be larger than the width times four.
  cairo_surface_flush(surface_);
  const unsigned char* row =
      cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
  uint32_t pixel;
  memcpy(&pixel, row + x * 4, sizeof(pixel));
  return pixel;
}

// --- CairoCanvas ---

CairoCanvas::CairoCanvas(cairo_t* cr) : cr_(cr) {}

CairoCanvas::~CairoCanvas() {
  while (clip_depth_ > 0) PopClip();
}

void CairoCanvas::DrawImage(const Image& image, const Rect& dest, const Rect& source,
                            const Rect& corner, uint8_t fade) {
  // Every Image the toolkit holds came from DecodePng or NewCairoImage.
  const auto& picture = static_cast<const CairoImage&>(image);
  Rect src = source.empty() ? Rect{0, 0, picture.width(), picture.height()} : source;
  // Clipping the source does not shrink dest. On an image 100 wide, a source of 90..120 becomes
  // 90..100 and is still stretched over the whole destination.
  src.left = std::max(src.left, 0);
  src.top = std::max(src.top, 0);
  src.right = std::min(src.right, picture.width());
  src.bottom = std::min(src.bottom, picture.height());
  if (src.empty() || dest.empty() || fade == 0) return;
  Slices s;
  SplitAxis(src.left, src.right, dest.left, dest.right, corner.left, corner.right, s.src_x,
            s.dst_x);
  SplitAxis(src.top, src.bottom, dest.top, dest.bottom, corner.top, corner.bottom, s.src_y,
            s.dst_y);
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      DrawSlice(cr_, picture, s.src_x[col], s.src_y[row], s.src_x[col + 1],
                s.src_y[row + 1], s.dst_x[col], s.dst_y[row], s.dst_x[col + 1], s.dst_y[row + 1],
                fade);
    }
  }
}

void CairoCanvas::FillRect(const Rect& rect, uint32_t argb) {
  if (rect.empty()) return;
  // Save and restore keep the colour from leaking into later drawing on the shared context.
  cairo_save(cr_);
  SetSourceArgb(cr_, argb);
  cairo_rectangle(cr_, rect.left, rect.top, rect.width(), rect.height());
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void CairoCanvas::DrawText(const std::string& utf8, const Rect& rect, const FontSpec& font,
                           uint32_t argb, unsigned align) {
  if (rect.empty() || utf8.empty()) return;
  Layout layout(cr_, utf8, font);
  if (align & kWordBreak) {
    layout.Wrap(rect.width());
  } else {
    layout.OneLine(rect.width());
  }
  PangoAlignment horizontal = PANGO_ALIGN_LEFT;
  if (align & kAlignCenter) horizontal = PANGO_ALIGN_CENTER;
  // Tested last, so right wins if both horizontal bits are set.
  if (align & kAlignRight) horizontal = PANGO_ALIGN_RIGHT;
  pango_layout_set_alignment(layout.get(), horizontal);
  int y = rect.top;
  // With top 10, height 20 and text 14 high, y is 10 + 3 = 13. Text higher than the rectangle
  // starts above it, and the clip below trims both ends about equally.
  if (align & kAlignVCenter) y = rect.top + (rect.height() - layout.Height()) / 2;
  if (align & kAlignBottom) y = rect.bottom - layout.Height();
  cairo_save(cr_);
  cairo_rectangle(cr_, rect.left, rect.top, rect.width(), rect.height());
  cairo_clip(cr_);
  SetSourceArgb(cr_, argb);
  // x is the left edge for all alignments, because Pango aligns the lines within the layout width
  // set above.
  cairo_move_to(cr_, rect.left, y);
  pango_cairo_show_layout(cr_, layout.get());
  cairo_restore(cr_);
}

// Wraps the same way as DrawText does with kWordBreak, so the height matches what is drawn at that
// width.
int CairoCanvas::MeasureTextHeight(const std::string& utf8, int width, const FontSpec& font) {
  Layout layout(cr_, utf8, font);
  layout.Wrap(width);
  return layout.Height();
}

void CairoCanvas::PushClip(const Rect& rect) {
  cairo_save(cr_);
  // Cairo accepts negative sizes and would cover the mirrored area, so an inverted rectangle is
  // made empty, which hides everything until PopClip.
  cairo_rectangle(cr_, rect.left, rect.top, std::max(rect.width(), 0), std::max(rect.height(), 0));
  cairo_clip(cr_);
  ++clip_depth_;
}

void CairoCanvas::PopClip() {
  // An unbalanced PopClip would restore state the canvas's owner saved.
  if (clip_depth_ == 0) return;
  cairo_restore(cr_);
  --clip_depth_;
}

// --- Images ---

std::unique_ptr<Image> DecodePng(const std::string& bytes) {
  if (!PngHeaderAcceptable(bytes)) return nullptr;
  std::pair<const std::string*, size_t> cursor(&bytes, 0);
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(ReadFromString, &cursor);
  // Cairo reports failure through the surface's status and not with a null pointer, and the failed
  // surface must still be released.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  return std::make_unique<CairoImage>(surface);
}

std::unique_ptr<CairoImage> NewCairoImage(int width, int height) {
  // Widened to 64 bits before multiplying, since two large ints could overflow.
  if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > kMaxImagePixels)
    return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  return std::make_unique<CairoImage>(surface);
}

void PaintInto(CairoImage* image, const std::function<void(Canvas&)>& paint) {
  cairo_t* cr = cairo_create(image->surface());
  // Wipes whatever the image held to transparent, then goes back to normal blending for paint.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  {
    // The inner scope ends the canvas before cairo_destroy, because its destructor pops leftover
    // clips on cr.
    CairoCanvas canvas(cr);
    paint(canvas);
  }
  cairo_destroy(cr);
  cairo_surface_flush(image->surface());
}

// After a failure, out may hold part of a PNG.
bool EncodePng(const CairoImage& image, std::string* out) {
  out->clear();
  return cairo_surface_write_to_png_stream(image.surface(), AppendToString, out) ==
         CAIRO_STATUS_SUCCESS;
}

bool RenderToPng(int width, int height, const std::function<void(Canvas&)>& paint,
                 const std::string& path) {
  std::unique_ptr<CairoImage> image = NewCairoImage(width, height);
  if (!image) return false;
  PaintInto(image.get(), paint);
  std::string png;
  if (!EncodePng(*image, &png)) return false;
  // Readers of the folder see the whole picture or none.
  kd_common::os::AtomicFile file(path);
  // Commit runs only after the open and the complete write have succeeded.
  return file.Open() && file.Write(png.data(), png.size()) && file.Commit();
}

std::string ResolvedFontFamily(const std::string& utf8, const FontSpec& font) {
  // The single pixel exists just to provide a context for the layout; nothing is drawn.
  std::unique_ptr<CairoImage> image = NewCairoImage(1, 1);
  if (!image || utf8.empty()) return std::string();
  cairo_t* cr = cairo_create(image->surface());
  std::string family;
  {
    Layout layout(cr, utf8, font);
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), 0);
    // Looks at the first run of the first line, so text that mixes fonts reports the font it
    // starts with.
    if (line && line->runs) {
      auto* run = static_cast<PangoGlyphItem*>(line->runs->data);
      PangoFontDescription* desc = pango_font_describe(run->item->analysis.font);
      // The name belongs to desc and must be copied before desc is freed.
      if (const char* name = pango_font_description_get_family(desc)) family = name;
      pango_font_description_free(desc);
    }
  }
  cairo_destroy(cr);
  return family;
}

}  // namespace ui
