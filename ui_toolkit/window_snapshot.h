// Pictures of windows for tests and reviews: when VELA_UI_SNAPSHOT_DIR is set, a window asked
// for one writes a PNG of itself there after its next paint. UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "ui_toolkit/paint_manager.h"

namespace ui {

// More would only fill the folder: a window that asks on every paint stops here.
constexpr int kMaxSnapshotsPerProcess = 400;

// "<13-digit wall-clock ms>-<7-digit pid>-<5-digit sequence>-<class>.png": names sort in the
// order written. Characters of the class name other than [A-Za-z0-9_.-] become '_'; it is cut
// at 64 characters.
std::string SnapshotFileName(int64_t wall_clock_ms, uint32_t pid, int sequence,
                             const std::wstring& window_class);

// The snapshot folder, or "" when VELA_UI_SNAPSHOT_DIR is unset, empty or longer than 4 KiB.
std::string SnapshotFolder();

// Paints manager's tree (width x height) into the next snapshot file. False when no folder is
// set, the process wrote kMaxSnapshotsPerProcess already (logged once) or the file cannot be
// written.
bool WriteSnapshot(const CPaintManagerUI& manager, int width, int height,
                   const std::wstring& window_class);

}  // namespace ui
