// The layout's XML (a skin entry) to a control tree. The <Window> element's attributes (size,
// caption, bktrans) and its <Font> elements go to the paint manager; <Default name=".."
// value=".."> gives attributes every control of that tag (VScrollBar: a rich edit's bar) takes
// before its own; the first control element below <Window> is the root. Tags the toolkit does not
// know go to the callback; one it does not know either is skipped with everything below it.
// UI thread only (the callback and the manager are).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "ui_toolkit/control.h"
#include "ui_toolkit/paint_manager.h"
#include "ui_toolkit/skin_archive.h"

namespace ui {

class IDialogBuilderCallback;

// Every element becomes a parsed node and a control: the built-in main layout is 6.5 KiB, and
// a layout of this size already makes tens of thousands of them.
constexpr size_t kMaxLayoutBytes = 256 * 1024;
constexpr size_t kMaxLayoutDepth = 64;

// The tree built from entry file of skin, or null with *error naming file and the reason: the
// entry is missing or unreadable, larger than kMaxLayoutBytes, nested deeper than
// kMaxLayoutDepth, no well-formed XML, has no <Window>, a bad number in <Window>'s size or
// caption, or no control. The manager's window attributes and fonts change only on success.
// manager must outlive the call; callback may be null. The caller owns the tree (it goes to
// manager->SetRoot).
std::unique_ptr<CControlUI> BuildLayout(const SkinArchive& skin, const std::string& file,
                                        CPaintManagerUI* manager,
                                        IDialogBuilderCallback* callback, std::string* error);

// The same from the XML text; file only names it in errors.
std::unique_ptr<CControlUI> BuildLayoutFromXml(const std::string& xml, const std::string& file,
                                               CPaintManagerUI* manager,
                                               IDialogBuilderCallback* callback,
                                               std::string* error);

}  // namespace ui
