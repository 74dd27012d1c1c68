// The images of an .ico file, as a window icon wants them: every size the file holds, for the
// desktop to pick from (a task bar, a switcher and a title bar each ask for another). Pure.
#pragma once

#include <string>
#include <vector>

namespace ui {

struct IconImage {
  int width = 0;  // pixels, as the PNG's header gives them
  int height = 0;
  std::string png;  // the image's bytes: a whole PNG file
};

// The PNG images of the .ico file in bytes, in the order of its directory. An entry whose bytes
// lie outside the file, that is no PNG, or whose PNG header is not of an acceptable size
// (PngHeaderAcceptable) is left out, as are the older bitmap entries; bytes that are no icon
// file give none. The images of a real file do not overlap, so together they are never larger
// than the file: an entry past that (a directory naming one image many times) is left out too.
std::vector<IconImage> ReadIconFile(const std::string& bytes);

}  // namespace ui
