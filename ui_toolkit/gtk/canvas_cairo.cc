// Drawing with cairo (images, fills, clips) and pango (text); pictures are in canvas_cairo_image.cc.
#include "ui_toolkit/gtk/canvas_cairo.h"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui_toolkit/nine_grid.h"

namespace ui {
namespace {

// Pango counts in 1/1024 pixel in an int: sizes past these would overflow, and no text that
// large is readable anyway.
constexpr int kMaxFontPixels = 4096;
// Times PANGO_SCALE, which is 1024, this makes 1 << 30 and still fits a 32-bit int.
constexpr int kMaxLayoutWidth = 1 << 20;

// After the layout's face: names the Windows skins use, then the CJK fonts a Linux desktop
// has, so Chinese text never falls back to boxes.
constexpr const char* kFallbackFamilies =
    "Microsoft YaHei,WenQuanYi Micro Hei,Noto Sans CJK SC,Droid Sans Fallback,DejaVu Sans";
constexpr size_t kMaxFaceBytes = 256;

// Cairo takes components from 0 to 1, not premultiplied by alpha: 0x80ff0000 becomes red 1.0 with
// alpha 128 / 255, about 0.5.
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
    // Pango prefers the families from left to right, so the layout's own face leads and the
    // fallbacks supply the characters it lacks.
    std::string families = face.empty() ? kFallbackFamilies : face + "," + kFallbackFamilies;
    desc = pango_font_description_new();
    pango_font_description_set_family(desc, families.c_str());
    // An absolute size is in pixels, not points, so the screen's DPI setting does not change it. A
    // size of 0 or less becomes 1.
    pango_font_description_set_absolute_size(desc, std::min(std::max(font.size, 1), kMaxFontPixels) * PANGO_SCALE);
    pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  }
  ~FontDescription() { pango_font_description_free(desc); }
  FontDescription(const FontDescription&) = delete;
  FontDescription& operator=(const FontDescription&) = delete;
  PangoFontDescription* desc;
};

// Owns a PangoLayout holding bounded, valid UTF-8 text in one font.
class Layout {
 public:
  Layout(cairo_t* cr, const std::string& utf8, const FontSpec& font)
      : layout_(pango_cairo_create_layout(cr)) {
    CountTextLayout();
    FontDescription desc(font);
    // Pango copies the description, so the local one may be freed when the constructor ends.
    pango_layout_set_font_description(layout_, desc.desc);
    // Pango refuses invalid UTF-8 (and embedded NULs) outright; replace them instead.
    size_t length = std::min(utf8.size(), kMaxTextBytes);
    // Runs after the cut to kMaxTextBytes, which may split a multi-byte character; the broken tail
    // is then replaced as well. The result ends in a NUL, so the next call can pass -1 as length.
    gchar* valid = g_utf8_make_valid(utf8.data(), static_cast<gssize>(length));
    pango_layout_set_text(layout_, valid, -1);
    g_free(valid);
    if (font.underline) {
      PangoAttrList* attrs = pango_attr_list_new();
      // The list takes over the attribute, and the layout takes its own reference to the list, so
      // only the list is released here.
      pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
      pango_layout_set_attributes(layout_, attrs);
      pango_attr_list_unref(attrs);
    }
  }
  ~Layout() {
    if (layout_) g_object_unref(layout_);
  }
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

  void Wrap(int width) {
    // A negative width is raised to 0, because Pango reads -1 as no width limit at all.
    pango_layout_set_width(layout_, std::min(std::max(width, 0), kMaxLayoutWidth) * PANGO_SCALE);
    pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
  }
  void OneLine(int width) {
    pango_layout_set_width(layout_, std::min(std::max(width, 0), kMaxLayoutWidth) * PANGO_SCALE);
    // Line breaks inside the text no longer start new lines, so the result stays one line, cut
    // with an ellipsis at the width.
    pango_layout_set_single_paragraph_mode(layout_, TRUE);
    pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_END);
  }
  // Gives the PangoLayout to the caller, who unrefs it.
  PangoLayout* Release() {
    PangoLayout* layout = layout_;
    // Keeps the destructor from dropping the reference the caller now holds.
    layout_ = nullptr;
    return layout;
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

PangoAlignment Horizontal(unsigned align) {
  // Centre wins when both the centre and right flags are set.
  if (align & kAlignCenter) return PANGO_ALIGN_CENTER;
  if (align & kAlignRight) return PANGO_ALIGN_RIGHT;
  return PANGO_ALIGN_LEFT;
}

// A wrapped PangoLayout kept between paints.
class CairoTextLayout : public TextLayout {
 public:
  // Takes over the reference to layout.
  CairoTextLayout(PangoLayout* layout, int height) : layout_(layout), height_(height) {}
  ~CairoTextLayout() override { g_object_unref(layout_); }
  CairoTextLayout(const CairoTextLayout&) = delete;
  CairoTextLayout& operator=(const CairoTextLayout&) = delete;
  int Height() const override { return height_; }
  PangoLayout* get() const { return layout_; }

 private:
  PangoLayout* layout_;
  int height_;
};

// Draws one slice scaled into its destination. A sub-surface with padded edges keeps a scaled
// slice from sampling its neighbours or fading out at its border.
void DrawSlice(cairo_t* cr, const CairoImage& picture, int sx0, int sy0, int sx1, int sy1,
               int dx0, int dy0, int dx1, int dy1, uint8_t fade) {
  // Corners of size zero give slices without area. Leaving early also keeps the divisions for the
  // scale factors away from zero.
  if (sx1 <= sx0 || sy1 <= sy0 || dx1 <= dx0 || dy1 <= dy0) return;
  const bool scaling = dx1 - dx0 != sx1 - sx0 || dy1 - dy0 != sy1 - sy0;
  // A null from Scaled is no failure: the slice then goes the same way as an unscaled one, through
  // the sub-surface below.
  if (cairo_surface_t* scaled =
          scaling ? picture.Scaled(sx0, sy0, sx1, sy1, dx1 - dx0, dy1 - dy0) : nullptr) {
    cairo_save(cr);
    // cairo_paint fills the whole clip, so the clip is what limits it to this slice.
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
  // The clip is set in destination pixels and so must come before the translate and scale. After
  // these, the slice's origin lies at dx0, dy0, and a slice 10 pixels wide going to 40 is drawn at
  // factor 4.
  cairo_rectangle(cr, dx0, dy0, dx1 - dx0, dy1 - dy0);
  cairo_clip(cr);
  cairo_translate(cr, dx0, dy0);
  cairo_scale(cr, static_cast<double>(dx1 - dx0) / (sx1 - sx0),
              static_cast<double>(dy1 - dy0) / (sy1 - sy0));
  cairo_set_source_surface(cr, slice, 0, 0);
  // Extend and filter belong to the source pattern, so they are set after the source. The pattern
  // is borrowed from the context and not freed here.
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

}  // namespace

// --- CairoCanvas ---

CairoCanvas::CairoCanvas(cairo_t* cr) : cr_(cr) {}

// Undoes clips left pushed, so the saves and restores on the owner's context balance.
CairoCanvas::~CairoCanvas() {
  while (clip_depth_ > 0) PopClip();
}

void CairoCanvas::DrawImage(const Image& image, const Rect& dest, const Rect& source,
                            const Rect& corner, uint8_t fade) {
  // Every Image the toolkit holds came from DecodePng or NewCairoImage.
  const auto& picture = static_cast<const CairoImage&>(image);
  Rect src = source.empty() ? Rect{0, 0, picture.width(), picture.height()} : source;
  // The source is cut to the picture; one lying wholly outside becomes empty and draws nothing.
  src.left = std::max(src.left, 0);
  src.top = std::max(src.top, 0);
  src.right = std::min(src.right, picture.width());
  src.bottom = std::min(src.bottom, picture.height());
  if (src.empty() || dest.empty() || fade == 0) return;
  // Each axis has four edges, and slice col lies between edges col and col + 1. Neighbours share
  // an edge, so they neither overlap nor leave a gap.
  const NineGrid s = SplitNineGrid(src, dest, corner);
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
  cairo_save(cr_);
  SetSourceArgb(cr_, argb);
  cairo_rectangle(cr_, rect.left, rect.top, rect.width(), rect.height());
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void CairoCanvas::DrawTextIn(const std::string& utf8, const Rect& rect, const FontSpec& font,
                           uint32_t argb, unsigned align) {
  if (rect.empty() || utf8.empty()) return;
  Layout layout(cr_, utf8, font);
  if (align & kWordBreak) {
    layout.Wrap(rect.width());
  } else {
    layout.OneLine(rect.width());
  }
  pango_layout_set_alignment(layout.get(), Horizontal(align));
  int y = rect.top;
  // With top 10, rect height 40 and text height 16, y is 10 + 12 = 22. Text taller than the
  // rectangle starts above it and is cut by the clip at both ends. The bottom flag is tested later
  // and so wins over this one.
  if (align & kAlignVCenter) y = rect.top + (rect.height() - layout.Height()) / 2;
  if (align & kAlignBottom) y = rect.bottom - layout.Height();
  cairo_save(cr_);
  cairo_rectangle(cr_, rect.left, rect.top, rect.width(), rect.height());
  cairo_clip(cr_);
  SetSourceArgb(cr_, argb);
  // cairo_clip clears the current path and point, so the move has to follow it.
  cairo_move_to(cr_, rect.left, y);
  pango_cairo_show_layout(cr_, layout.get());
  cairo_restore(cr_);
}

int CairoCanvas::MeasureTextHeight(const std::string& utf8, int width, const FontSpec& font) {
  Layout layout(cr_, utf8, font);
  // The same wrapping as in LayOutText, so both give the same height for the same text, width and
  // font.
  layout.Wrap(width);
  return layout.Height();
}

std::unique_ptr<TextLayout> CairoCanvas::LayOutText(const std::string& utf8, int width,
                                                    const FontSpec& font, unsigned align) {
  Layout layout(cr_, utf8, font);
  layout.Wrap(width);
  pango_layout_set_alignment(layout.get(), Horizontal(align));
  // Read before Release, which leaves layout without its PangoLayout. Inside the call below, the
  // order of the two arguments would not be fixed.
  const int height = layout.Height();
  return std::make_unique<CairoTextLayout>(layout.Release(), height);
}

void CairoCanvas::DrawLayout(const TextLayout& layout, int x, int y, uint32_t argb) {
  // Every TextLayout a cairo canvas draws came from LayOutText.
  PangoLayout* pango = static_cast<const CairoTextLayout&>(layout).get();
  const Rect clip = ClipBounds();
  if (clip.empty()) return;
  cairo_save(cr_);
  SetSourceArgb(cr_, argb);
  // Walks the lines and draws only those that meet the clip, so a long text scrolled mostly out of
  // view costs little to paint.
  PangoLayoutIter* iter = pango_layout_get_iter(pango);
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    const int top = y + PANGO_PIXELS_FLOOR(logical.y);
    const int bottom = y + PANGO_PIXELS_CEIL(logical.y + logical.height);
    // Lines come from top to bottom, so the rest lie below the clip too.
    if (top >= clip.bottom) break;
    // In a do-while loop, continue goes to the condition, so the iterator still advances. With y
    // at -100, a line from 0 to 16 ends at -84 and is skipped for a clip starting at 0.
    if (bottom <= clip.top) continue;
    // pango_cairo_show_layout_line draws from the baseline, not from the top left as
    // pango_cairo_show_layout does.
    const double baseline = y + static_cast<double>(pango_layout_iter_get_baseline(iter)) / PANGO_SCALE;
    cairo_move_to(cr_, x + static_cast<double>(logical.x) / PANGO_SCALE, baseline);
    pango_cairo_show_layout_line(cr_, pango_layout_iter_get_line_readonly(iter));
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
  cairo_restore(cr_);
}

Rect CairoCanvas::ClipBounds() const {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  cairo_clip_extents(cr_, &x0, &y0, &x1, &y1);
  // Rounded outwards so that partly covered pixels count: 10.4 to 20.2 becomes 10 to 21.
  return Rect{static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)),
              static_cast<int>(std::ceil(x1)), static_cast<int>(std::ceil(y1))};
}

void CairoCanvas::PushClip(const Rect& rect) {
  // A cairo clip can only shrink, so nested clips intersect, and the restore in PopClip is what
  // widens the area again.
  cairo_save(cr_);
  // Cairo would take a negative width as a rectangle reaching to the left; 0 gives an empty clip
  // instead.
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

void PaintRasterPart(RasterImage* image, const Rect& part,
                     const std::function<void(Canvas&)>& paint) {
  // Every RasterImage of this platform is a CairoImage.
  auto* picture = static_cast<CairoImage*>(image);
  const Rect clip = Intersect(part, Rect{0, 0, picture->width(), picture->height()});
  if (clip.empty()) return;
  cairo_t* cr = cairo_create(picture->surface());
  // Set before the canvas exists, so neither the clearing nor what paint draws through the canvas
  // reaches pixels outside part.
  cairo_rectangle(cr, clip.left, clip.top, clip.width(), clip.height());
  cairo_clip(cr);
  // Wipes the old pixels to transparent; without this, translucent drawing would build up over
  // repeated paints. OVER is then put back for normal blending.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  {
    // The inner scope ends the canvas, and with it any clips still pushed, before the context is
    // destroyed.
    CairoCanvas canvas(cr);
    paint(canvas);
  }
  cairo_destroy(cr);
  // Finishes pending drawing, so code reading the pixels directly sees the result.
  cairo_surface_flush(picture->surface());
}

std::string ResolvedFontFamily(const std::string& utf8, const FontSpec& font) {
  // The single pixel is never drawn on; it only supplies a context for Pango to choose fonts with.
  std::unique_ptr<CairoImage> image = NewCairoImage(1, 1);
  if (!image || utf8.empty()) return std::string();
  cairo_t* cr = cairo_create(image->surface());
  std::string family;
  {
    Layout layout(cr, utf8, font);
    // Only the first run of the first line is looked at, so text in mixed scripts reports the font
    // of its beginning.
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), 0);
    if (line && line->runs) {
      auto* run = static_cast<PangoGlyphItem*>(line->runs->data);
      PangoFontDescription* desc = pango_font_describe(run->item->analysis.font);
      // The name belongs to desc, so it is copied before desc is freed.
      if (const char* name = pango_font_description_get_family(desc)) family = name;
      pango_font_description_free(desc);
    }
  }
  cairo_destroy(cr);
  return family;
}

}  // namespace ui
