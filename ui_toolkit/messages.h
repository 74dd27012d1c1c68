// Message numbers the windows exchange. The system's own keep their Windows values so that the
// windows' code reads the same on every platform; a window's private messages start at kAppMessage.
#pragma once

#include <cstdint>

namespace ui {

constexpr uint32_t kWmDestroy = 0x0002;
constexpr uint32_t kWmClose = 0x0010;
constexpr uint32_t kWmSysCommand = 0x0112;
constexpr uintptr_t kScMinimize = 0xF020;
constexpr uintptr_t kScClose = 0xF060;

// Window style bits the windows read and strip.
constexpr uint32_t kWsOverlappedWindow = 0x00CF0000;
constexpr uint32_t kWsCaption = 0x00C00000;
constexpr uint32_t kWsThickFrame = 0x00040000;
constexpr uint32_t kWsMaximizeBox = 0x00010000;
constexpr uint32_t kWsMinimizeBox = 0x00020000;
constexpr uint32_t kWsSysMenu = 0x00080000;

// Skin source kinds.
constexpr int UILIB_ZIP = 2;          // a ZIP file on disk (skin folder + zip file name)
constexpr int UILIB_ZIPRESOURCE = 4;  // the ZIP linked into the executable ("ZIPRES", id)

}  // namespace ui
