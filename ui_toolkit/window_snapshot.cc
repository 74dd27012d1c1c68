/*
 * Renders a window's control tree to a PNG file whose name carries time, process, sequence number
 * and window class. WriteSnapshot checks the folder and size first, then the process-wide limit,
 * and only then builds the name and paints through the manager. One unlocked counter supplies both
 * the sequence number and the limit, which is why calls must stay on the UI thread.
 */
#include "ui_toolkit/window_snapshot.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "kd_common/os/process.h"
#include "kd_common/other/other.h"
#include "kd_common/text.h"

namespace ui {
namespace {

constexpr size_t kMaxFolderLength = 4096;
constexpr size_t kMaxClassLength = 64;

int g_snapshots_written = 0;  // UI thread

std::string SafeClassName(const std::wstring& window_class) {
  std::string safe;
  for (wchar_t c : window_class) {
    if (safe.size() == kMaxClassLength) break;
    // Path separators are replaced too, so the class cannot lead into another folder: L"My Dlg/1"
    // becomes "My_Dlg_1".
    const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                       (c >= L'0' && c <= L'9') || c == L'_' || c == L'.' || c == L'-';
    safe += plain ? static_cast<char>(c) : '_';
  }
  return safe;
}

}  // namespace

std::string SnapshotFileName(int64_t wall_clock_ms, uint32_t pid, int sequence,
                             const std::wstring& window_class) {
  // Zero padding makes text order match number order. For 1700000000000, 42, 3 and L"Main" the
  // name is 1700000000000-0000042-00003-Main.png.
  return kd_common::format_text("%013lld-%07u-%05d-%s.png",
                                static_cast<long long>(wall_clock_ms), pid, sequence,
                                SafeClassName(window_class).c_str());
}

std::string SnapshotFolder() {
  const char* folder = std::getenv("VELA_UI_SNAPSHOT_DIR");
  if (folder == nullptr || std::strlen(folder) > kMaxFolderLength) return std::string();
  return folder;
}

bool WriteSnapshot(const CPaintManagerUI& manager, int width, int height,
                   const std::wstring& window_class) {
  const std::string folder = SnapshotFolder();
  if (folder.empty() || width <= 0 || height <= 0) return false;
  if (g_snapshots_written >= kMaxSnapshotsPerProcess) {
    // At 400 the warning is logged and the counter moves to 401, so later calls skip this branch
    // and return false silently.
    if (g_snapshots_written == kMaxSnapshotsPerProcess) {
      KD_LOG(kd_common::LOG_LEVEL_WARN, "snapshot limit of %d reached; no more are written",
             kMaxSnapshotsPerProcess);
      ++g_snapshots_written;  // logged once
    }
    return false;
  }
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const std::string path = folder + "/" +
                           SnapshotFileName(now_ms, kd_common::os::current_process_id(),
                                            g_snapshots_written, window_class);
  // Counted before rendering, so a failed write also uses up a number and a place under the limit.
  ++g_snapshots_written;
  const bool written =
      RenderToPng(width, height, [&manager](Canvas& canvas) { manager.Paint(canvas); }, path);
  if (!written) KD_LOG(kd_common::LOG_LEVEL_WARN, "cannot write snapshot %s", path.c_str());
  return written;
}

}  // namespace ui
