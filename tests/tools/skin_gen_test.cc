// The built-in skin as the launcher carries it: read through find_resource (this test links the
// skin's object as the launcher does), unpacked with minizip, its PNGs decoded with cairo and
// its layouts parsed with tinyxml.
#include <cairo.h>
#include <gtest/gtest.h>
#include <tinyxml.h>
#include <unistd.h>
#include <unzip.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "kd_common/os/resource.h"

namespace {

// 16u << 20 is 16,777,216 bytes. ReadSkin stops at an entry that declares more, before allocating
// anything for it, and the bound also keeps the later casts of the size to unsigned and int
// lossless.
constexpr uint64_t kMaxEntryBytes = 16u << 20;

// Every entry of the built-in skin by name; empty when the skin is missing or unreadable.
std::map<std::string, std::string> ReadSkin() {
  // Both early returns hand this back empty. A break inside the loop keeps the entries stored up
  // to then, and the archive is still closed and its file removed.
  std::map<std::string, std::string> entries;
  const kd_common::os::ResourceBytes skin = kd_common::os::find_resource("ZIPRES", 129);
  if (!skin.data) return entries;
  // One file per process: ctest runs the cases of this program side by side.
  const std::string path =
      ::testing::TempDir() + "/builtin_skin_test." + std::to_string(getpid()) + ".zip";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before unzOpen64 reads it.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(skin.data), static_cast<std::streamsize>(skin.size));
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) return entries;
  // Stepping past the last entry returns a code other than UNZ_OK, which ends the loop just as an
  // error does.
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    unz_file_info64 info;
    char name[512];
    // The order matters: the first call fills in info, the size is tested next, and the entry is
    // opened last. A break here therefore leaves no entry open.
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.uncompressed_size > kMaxEntryBytes || unzOpenCurrentFile(zip) != UNZ_OK)
      break;
    // A folder entry has size 0, so it skips the read and is stored with an empty value. That is
    // how "framework/" gets a key of its own.
    std::string bytes(static_cast<size_t>(info.uncompressed_size), '\0');
    const int got = bytes.empty() ? 0
                                  : unzReadCurrentFile(zip, &bytes[0],
                                                       static_cast<unsigned>(bytes.size()));
    unzCloseCurrentFile(zip);
    // minizip returns a negative code on error and a smaller count on a short read. Comparing as
    // int catches both, so a partly read entry is not stored.
    if (got != static_cast<int>(bytes.size())) break;
    // If the archive repeats a name, the later entry replaces the earlier one.
    entries[name] = std::move(bytes);
  }
  unzClose(zip);
  std::remove(path.c_str());
  return entries;
}

// The archive is unpacked on the first call and kept for the rest of the process. The map is
// const, so pointers into it stay valid for all the tests, and an empty result is kept just the
// same.
const std::map<std::string, std::string>& Skin() {
  static const std::map<std::string, std::string> kSkin = ReadSkin();
  return kSkin;
}

// Null means the skin has no such entry, while a folder or empty file gives a pointer to an empty
// string. The name must match exactly, with its folder and forward slashes.
const std::string* Entry(const std::string& name) {
  const auto it = Skin().find(name);
  return it == Skin().end() ? nullptr : &it->second;
}

// Width and height from the IHDR chunk, which a PNG must start with; false if it does not.
bool PngHeaderSize(const std::string& png, uint32_t* width, uint32_t* height) {
  // The array also holds a terminating zero, so the comparison below passes the length 8
  // explicitly.
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  // 24 bytes are the signature (8), the chunk length (4), the chunk type (4), the width (4) and
  // the height (4). The size is tested first because comparing at offset 12 throws on a shorter
  // string and the reads below go up to byte 23.
  if (png.size() < 24 || png.compare(0, 8, kSignature, 8) != 0 || png.compare(12, 4, "IHDR") != 0)
    return false;
  // PNG stores integers with the high byte first: 00 00 01 90 gives 1 * 256 + 144 = 400. Without
  // the cast, a byte such as 0x90 could be sign-extended and spoil the upper bits.
  auto big_endian = [&png](size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(png[at + i]);
    return value;
  };
  *width = big_endian(16);
  *height = big_endian(20);
  return true;
}

// Lets unique_ptr release a surface through cairo, which counts references. unique_ptr skips the
// call when it holds null.
struct SurfaceFree {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;

// The position in a PNG held in memory, passed to cairo's read callback. It borrows the string,
// and `at` counts the bytes already handed over.
struct PngReader {
  const std::string* png;
  size_t at;
};

// The decoded image, or null when cairo cannot read the PNG.
Surface Decode(const std::string& png) {
  PngReader reader{&png, 0};
  // The lambda captures nothing, so it converts to the plain function pointer cairo wants. Its
  // state comes in through the closure argument.
  auto read = [](void* closure, unsigned char* data, unsigned int length) {
    PngReader* r = static_cast<PngReader*>(closure);
    // `at` never passes the size, so the subtraction cannot wrap. A truncated PNG ends here with a
    // read error instead of a read past the string.
    if (r->png->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, r->png->data() + r->at, length);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
  };
  // cairo does all its reading within this call, so a local reader is enough. On failure it
  // returns a surface in an error state rather than null, which is why the status is tested next.
  Surface surface(cairo_image_surface_create_from_png_stream(read, &reader));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  // cairo asks for a flush before pixel memory is accessed directly, as SamePixels and AlphaAt do.
  cairo_surface_flush(surface.get());
  return surface;
}

// Whether two equal-sized rectangles of an image (x, y, w, h) hold the same pixels.
bool SamePixels(cairo_surface_t* image, int ax, int ay, int bx, int by, int w, int h) {
  // Works on raw memory at 4 bytes per pixel and checks no bounds, so both rectangles must lie
  // inside the image.
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  for (int row = 0; row < h; ++row) {
    // Rows are compared one at a time because the stride spans the whole image, not just the
    // rectangle. With ax = 360, the first rectangle starts 1440 bytes into its row.
    if (std::memcmp(data + (ay + row) * stride + ax * 4, data + (by + row) * stride + bx * 4,
                    static_cast<size_t>(w) * 4) != 0)
      return false;
  }
  return true;
}

uint8_t AlphaAt(cairo_surface_t* image, int x, int y) {
  const unsigned char* row =
      cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
  uint32_t pixel;
  // cairo keeps an ARGB32 pixel as one 32-bit value in native byte order with alpha in the top 8
  // bits. Loading it whole and shifting by 24 gives alpha on either byte order.
  std::memcpy(&pixel, row + x * 4, 4);
  return static_cast<uint8_t>(pixel >> 24);
}

TEST(BuiltinSkin, HoldsItsFolders) {
  ASSERT_FALSE(Skin().empty()) << "the built-in skin is missing or unreadable";
  EXPECT_NE(Entry("framework/"), nullptr);
  EXPECT_NE(Entry("layout/"), nullptr);
}

// Describes one image under framework/. The height should divide evenly by `states`, which must be
// at least 1 because the test divides by it.
struct Art {
  const char* name;
  int width;
  int height;
  int states;  // bands stacked top to bottom that must all differ; 1 for a single image
};

class SkinArtwork : public ::testing::TestWithParam<Art> {};

// The size is read from the header on its own, then the pixels are decoded to compare the bands. A
// missing or undecodable image ends the case at once, since nothing after it could run.
TEST_P(SkinArtwork, HasItsPixelSizeAndDistinctStates) {
  const Art& art = GetParam();
  const std::string* png = Entry(std::string("framework/") + art.name);
  ASSERT_NE(png, nullptr) << art.name << " is missing";
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(PngHeaderSize(*png, &width, &height)) << art.name << " is not a PNG";
  EXPECT_EQ(width, static_cast<uint32_t>(art.width));
  EXPECT_EQ(height, static_cast<uint32_t>(art.height));
  const Surface image = Decode(*png);
  ASSERT_NE(image, nullptr) << art.name << " does not decode";
  // For cancel_btn.png this is 126 / 3 = 42 rows, so the bands start at rows 0, 42 and 84.
  const int band = art.height / art.states;
  // Takes each pair once: (0,1), (0,2) and (1,2) for three states. A single image has no pair and
  // is checked for size and decoding only.
  for (int a = 0; a < art.states; ++a) {
    for (int b = a + 1; b < art.states; ++b) {
      EXPECT_FALSE(SamePixels(image.get(), 0, a * band, 0, b * band, art.width, band))
          << art.name << ": states " << a << " and " << b << " look the same";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Images, SkinArtwork,
    ::testing::Values(Art{"cancel_btn.png", 136, 126, 3}, Art{"retry_btn.png", 136, 126, 3},
                      Art{"close_btn.png", 30, 90, 3}, Art{"min_btn.png", 30, 90, 3},
                      Art{"failed_bg.png", 400, 252, 1}, Art{"feedback.png", 72, 24, 1},
                      Art{"launch_progress_back.png", 180, 12, 1},
                      Art{"launch_progress_front.png", 180, 12, 1},
                      Art{"progress_back.png", 593, 10, 1}, Art{"progress_front.png", 593, 10, 1},
                      Art{"launch_update_frame.png", 8280, 360, 1},
                      Art{"update_bg.png", 1460, 1000, 1}, Art{"vscrollbar.png", 10, 242, 1},
                      Art{"warning.png", 208, 18, 1}),
    [](const ::testing::TestParamInfo<Art>& info) {
      // Test names may not contain a dot, so "cancel_btn.png" becomes "cancel_btn". The parts
      // before the dot must stay unique within the list.
      std::string name = info.param.name;
      return name.substr(0, name.find('.'));
    });

TEST(BuiltinSkin, AnimationMovesFromFrameToFrame) {
  // The frames lie side by side in one row: 360 * 23 = 8280 pixels, the width the artwork list
  // also expects.
  constexpr int kFrame = 360, kFrames = 23;
  const std::string* png = Entry("framework/launch_update_frame.png");
  ASSERT_NE(png, nullptr);
  const Surface strip = Decode(*png);
  ASSERT_NE(strip, nullptr);
  ASSERT_EQ(cairo_image_surface_get_width(strip.get()), kFrame * kFrames);
  // Comparing neighbours alone would not notice frame 11 repeating frame 0, so this pair is
  // compared separately.
  EXPECT_FALSE(SamePixels(strip.get(), 0, 0, 11 * kFrame, 0, kFrame, kFrame));
  // Stops at i = 21, whose neighbour is frame 22, the last one.
  for (int i = 0; i + 1 < kFrames; ++i) {
    EXPECT_FALSE(SamePixels(strip.get(), i * kFrame, 0, (i + 1) * kFrame, 0, kFrame, kFrame))
        << "frames " << i << " and " << i + 1 << " are the same";
    // The badge is drawn alone: a frame's corners stay transparent.
    EXPECT_EQ(AlphaAt(strip.get(), i * kFrame + 2, 2), 0) << "frame " << i;
    // For frame 0 this is pixel (357, 357), as far from the bottom right corner as (2, 2) is from
    // the top left.
    EXPECT_EQ(AlphaAt(strip.get(), (i + 1) * kFrame - 3, kFrame - 3), 0) << "frame " << i;
  }
}

// A layout from the skin, parsed; null (with a failure recorded) when missing or malformed.
std::unique_ptr<TiXmlDocument> Layout(const std::string& file) {
  const std::string* text = Entry("layout/" + file);
  if (!text) {
    // The fatal ASSERT macros only work in functions returning void, so the failure is recorded
    // here and callers stop on the null result.
    ADD_FAILURE() << file << " is missing";
    return nullptr;
  }
  auto doc = std::make_unique<TiXmlDocument>();
  // The encoding is given explicitly so that Chinese text stays UTF-8 and can be compared byte for
  // byte with the literals in this test.
  doc->Parse(text->c_str(), nullptr, TIXML_ENCODING_UTF8);
  // A text holding only comments parses without an error yet has no root element, so both are
  // tested. Callers can then use RootElement() unchecked.
  if (doc->Error() || !doc->RootElement()) {
    ADD_FAILURE() << file << ": " << doc->ErrorDesc();
    return nullptr;
  }
  // The document owns its elements, so a caller must keep it alive while it uses pointers from
  // Find.
  return doc;
}

// The first element below `from` (depth first) with the tag and attribute key="value".
const TiXmlElement* Find(const TiXmlElement* from, const std::string& tag, const char* key,
                         const std::string& value) {
  // `from` itself is not tested. Each child is tested before its own descendants, and those before
  // the next sibling, so the result is the first match in document order.
  for (const TiXmlElement* child = from->FirstChildElement(); child;
       child = child->NextSiblingElement()) {
    // Attribute returns null when the key is absent, and comparing a string with null is
    // undefined, hence the test before the comparison.
    const char* attribute = child->Attribute(key);
    if (child->ValueStr() == tag && attribute && value == attribute) return child;
    if (const TiXmlElement* found = Find(child, tag, key, value)) return found;
  }
  return nullptr;
}

std::string Attr(const TiXmlElement* element, const char* key) {
  const char* value = element->Attribute(key);
  return value ? value : "<none>";
}

// One control and the attributes it must have. Positions and sizes are compared as text, so they
// have to match the layout character for character, spaces included.
struct Control {
  const char* layout;
  const char* tag;
  const char* key;  // the attribute that picks the control out
  const char* value;
  const char* pos;
  const char* width;
  const char* height;
};

// googletest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Control. Without it, a failing case would print the struct as raw bytes.
void PrintTo(const Control& c, std::ostream* os) {
  *os << c.layout << " " << c.tag << " " << c.key << "=" << c.value;
}

class LayoutControl : public ::testing::TestWithParam<Control> {};

// The lookup is fatal because the attribute checks need the control. Those checks are not, so one
// run reports every attribute that is off.
TEST_P(LayoutControl, FloatsAtItsPlaceAndSize) {
  const Control& c = GetParam();
  const auto doc = Layout(c.layout);
  ASSERT_NE(doc, nullptr);
  const TiXmlElement* control = Find(doc->RootElement(), c.tag, c.key, c.value);
  ASSERT_NE(control, nullptr) << c.layout << " has no " << c.tag << " " << c.key << "=" << c.value;
  EXPECT_EQ(Attr(control, "float"), "true");
  EXPECT_EQ(Attr(control, "pos"), c.pos);
  EXPECT_EQ(Attr(control, "width"), c.width);
  EXPECT_EQ(Attr(control, "height"), c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Controls, LayoutControl,
    ::testing::Values(
        Control{"MainWnd.xml", "Text", "text", "更新", "16,14,0,0", "40", "20"},
        Control{"MainWnd.xml", "Text", "name", "update_title", "56,90,0,0", "280", "22"},
        Control{"MainWnd.xml", "Text", "name", "percent_text", "36,320,0,0", "130", "18"},
        Control{"MainWnd.xml", "UpdateProgress", "name", "dl_progress", "38,362,0,0", "593", "10"},
        Control{"MainWnd.xml", "RichEdit", "name", "content", "86,155,0,0", "331", "171"},
        Control{"MainWnd.xml", "FrameImage", "name", "launch_frame", "0,0,0,0", "180", "180"},
        Control{"MainWnd.xml", "Text", "name", "launch_percent_text", "0,90,0,0", "180", "16"},
        Control{"MainWnd.xml", "LaunchProgress", "name", "launch_progress", "45,116,0,0", "90",
                "6"},
        Control{"FailedDlg.xml", "Text", "text", "温馨提示", "24,16,0,0", "100", "24"},
        Control{"FailedDlg.xml", "Button", "name", "feedback_btn", "232,19,0,0", "72", "24"},
        Control{"FailedDlg.xml", "Label", "bkimage", "framework/warning.png", "24,73,0,0", "208",
                "18"},
        Control{"FailedDlg.xml", "Button", "name", "cancel_btn", "24,114,0,0", "136", "42"},
        Control{"FailedDlg.xml", "Button", "name", "retry_btn", "168,114,0,0", "136", "42"}),
    [](const ::testing::TestParamInfo<Control>& info) {
      const std::string layout = info.param.layout;
      std::string name = layout.substr(0, layout.find('.')) + "_" + info.param.tag;
      // A control picked by name gives "MainWnd_Text_update_title". Other values may hold Chinese
      // text or slashes, which test names do not allow, so the case index is appended instead, as
      // in "MainWnd_Text0" or "FailedDlg_Label10".
      return name + (std::string(info.param.key) == "name" ? std::string("_") + info.param.value
                                                           : std::to_string(info.index));
    });

struct WindowCase {
  const char* layout;
  const char* size;
  const char* caption;
  const char* bktrans;
  // The expected bold value of font 4, the one font whose weight differs between the two windows.
  const char* font4_bold;
};

class LayoutWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(LayoutWindow, HasItsFrameAndFonts) {
  const WindowCase& w = GetParam();
  const auto doc = Layout(w.layout);
  ASSERT_NE(doc, nullptr);
  const TiXmlElement* window = doc->RootElement();
  EXPECT_EQ(window->ValueStr(), "Window");
  EXPECT_EQ(Attr(window, "size"), w.size);
  EXPECT_EQ(Attr(window, "mininfo"), "0,0");
  EXPECT_EQ(Attr(window, "caption"), w.caption);
  EXPECT_EQ(Attr(window, "bktrans"), w.bktrans);
  // Indexed by font id, so id 0 is "20" and id 4 is "12". The loop bound of 7 must follow the
  // length of this list.
  const char* const kSizes[] = {"20", "26", "28", "18", "12", "16", "14"};
  for (int id = 0; id < 7; ++id) {
    const TiXmlElement* font = Find(window, "Font", "id", std::to_string(id));
    ASSERT_NE(font, nullptr) << w.layout << " font " << id;
    EXPECT_EQ(Attr(font, "name"), "微软雅黑");
    EXPECT_EQ(Attr(font, "size"), kSizes[id]) << w.layout << " font " << id;
    EXPECT_EQ(Attr(font, "bold"), id == 4 ? w.font4_bold : "false") << w.layout << " font " << id;
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, LayoutWindow,
                         ::testing::Values(WindowCase{"MainWnd.xml", "730,500", "0,0,0,60", "true",
                                                      "true"},
                                           WindowCase{"FailedDlg.xml", "328,180", "0,0,0,0",
                                                      "<none>", "false"}),
                         [](const ::testing::TestParamInfo<WindowCase>& info) {
                           const std::string layout = info.param.layout;
                           return layout.substr(0, layout.find('.'));
                         });

// The update page's texts float in a panel placed over the background's dark rectangle.
TEST(BuiltinSkin, UpdatePagePanelMatchesTheBackground) {
  const auto doc = Layout("MainWnd.xml");
  ASSERT_NE(doc, nullptr);
  const TiXmlElement* tab = Find(doc->RootElement(), "TabLayout", "name", "MainTab");
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(Attr(tab, "selectedid"), "0");
  // Looks at direct children only and takes the first VerticalLayout. The background check below
  // confirms that it is the update page.
  const TiXmlElement* page = tab->FirstChildElement("VerticalLayout");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(Attr(page, "bkimage"), "framework/update_bg.png");
  // The panel leaves an even margin of 30 in the 730 by 500 window: 30 + 670 + 30 = 730 and 30 +
  // 440 + 30 = 500.
  const TiXmlElement* panel = Find(page, "VerticalLayout", "pos", "30,30,0,0");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(Attr(panel, "width"), "670");
  EXPECT_EQ(Attr(panel, "height"), "440");
  EXPECT_NE(Find(panel, "UpdateProgress", "name", "dl_progress"), nullptr);
  EXPECT_NE(Find(page, "RichEdit", "name", "content"), nullptr);
}

// Every file an image description names, in a layout or in its defaults, is in the skin.
TEST(BuiltinSkin, LayoutsNameOnlyImagesItHolds) {
  for (const char* file : {"MainWnd.xml", "FailedDlg.xml"}) {
    const auto doc = Layout(file);
    ASSERT_NE(doc, nullptr);
    // A set, so an image used by several controls counts once towards the minimum below.
    std::set<std::string> named;
    // An explicit stack visits the root and everything below it. The visiting order does not
    // matter, because the names end up in a set.
    std::vector<const TiXmlElement*> pending{doc->RootElement()};
    while (!pending.empty()) {
      const TiXmlElement* element = pending.back();
      pending.pop_back();
      for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
        const std::string value = a->ValueStr();
        // For file='a.png' the match is at 0, the name starts at 6 and the closing quote is at 11,
        // so the length is 11 - 6 - 0 = 5. Searching on from at + 1 finds further files in the
        // same value.
        for (size_t at = value.find("file='"); at != std::string::npos;
             at = value.find("file='", at + 1))
          named.insert(value.substr(at + 6, value.find('\'', at + 6) - at - 6));
        const std::string key = a->NameTStr();
        // Takes keys that end in "image" with something before it, such as bkimage. A value with
        // '=' is a description, which the loop above has handled, while one without is the path
        // itself.
        if (key.size() > 5 && key.compare(key.size() - 5, 5, "image") == 0 &&
            value.find('=') == std::string::npos)
          named.insert(value);
      }
      for (const TiXmlElement* child = element->FirstChildElement(); child;
           child = child->NextSiblingElement())
        pending.push_back(child);
    }
    // Keeps the test from passing emptily if the scan finds few or no names.
    EXPECT_GE(named.size(), 4u) << file;
    // Nothing is put in front of the name, so layouts must give the full entry path, such as
    // "framework/warning.png".
    for (const std::string& image : named) EXPECT_NE(Entry(image), nullptr) << file << ": " << image;
  }
}

}  // namespace
