// The desktop files the launcher reads from the user's side: a desktop entry found where its
// shortcut goes (to tell its own entries from the user's) and the mimeapps.list it reads and
// rewrites to register its URL scheme. All XDG folders point into the scratch folder. Each input
// is tried as an entry file, as every text field of an entry the launcher writes, and as the
// user's mimeapps.list, and as an .ico file whose PNG images would go to the icon theme.
// Nothing may crash; an entry of ours, whatever its texts, keeps its fixed lines (no text adds a
// line or a key) and reads back as ours; after the scheme is registered over any mimeapps.list
// for a program that is there, it reads as registered; every icon image taken lies inside the
// file and has a side within the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kd_common/icon_file.h"
#include "kd_common/os/desktop_entry.h"
#include "kd_common/os/paths.h"

namespace {

namespace os = kd_common::os;

constexpr char kProgram[] = "/opt/vela/velalauncher.exe";
constexpr char kScheme[] = "tarnlauncher";

struct Folders {
  std::string desktop;
  std::string config;
};

const Folders& Prepared() {
  static const Folders* const folders = [] {
    auto* made = new Folders;
    made->desktop = fuzz::FreshFolder("desktop_files/Desktop");
    made->config = fuzz::FreshFolder("desktop_files/config");
    const std::string none = fuzz::FreshFolder("desktop_files/none");
    setenv("HOME", (fuzz::ScratchFolder() + "/desktop_files").c_str(), 1);
    setenv("XDG_CONFIG_HOME", made->config.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", none.c_str(), 1);
    setenv("XDG_DATA_HOME", fuzz::FreshFolder("desktop_files/data").c_str(), 1);
    setenv("XDG_DATA_DIRS", none.c_str(), 1);
    return made;
  }();
  return *folders;
}

// Every text ends in a letter: an empty one would leave its line out.
os::DesktopEntry EntryWith(const std::string& input) {
  const std::string text = input + "z";
  os::DesktopEntry entry;
  entry.name = text;
  entry.program = kProgram + text;
  entry.arguments = {text, "--flag"};
  entry.working_dir = text;
  entry.comment = text;
  entry.icon = text;
  return entry;
}

size_t LineCount(const std::string& text) {
  size_t lines = 0;
  for (const char c : text) lines += c == '\n' || c == '\r';
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Folders& folders = Prepared();
  const std::string text = fuzz::Text(data, size);

  // Someone else's entry (or anything at all) where the shortcut goes.
  const std::string found = folders.desktop + "/found.desktop";
  fuzz::WriteFile(found, text);
  os::desktop_entry_owner(found, kProgram);

  // An entry of ours with the input in every text.
  static const size_t kFixedLines = LineCount(os::desktop_entry_text(EntryWith("x")));
  const os::DesktopEntry entry = EntryWith(text);
  fuzz::Check(LineCount(os::desktop_entry_text(entry)) == kFixedLines);
  const std::string ours = folders.desktop + "/ours.desktop";
  fuzz::Check(os::write_desktop_entry(ours, entry));
  fuzz::Check(os::desktop_entry_owner(ours, entry.program) == os::EntryOwner::kOurs);

  // The user's mimeapps.list, then the scheme registered over it for this very program.
  fuzz::WriteFile(folders.config + "/mimeapps.list", text);
  os::scheme_handler_registered(kScheme);
  static const std::string kRunning = os::executable_path();
  if (os::register_scheme_handler(kScheme, kRunning))
    fuzz::Check(os::scheme_handler_registered(kScheme));

  for (const kd_common::IconImage& image : kd_common::icon_png_images(data, size)) {
    fuzz::Check(image.side > 0 && image.side <= kd_common::kMaxIconSide);
    fuzz::Check(image.png.size() <= size);
  }
  return 0;
}
