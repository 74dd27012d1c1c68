// The main window as the start-up sequence and the core see it: what Run calls to show it and
// what OnProgress hands it. MainWnd (main_wnd.h) is the toolkit's window behind it; tests give
// the core windows of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class MainWindow {
 public:
  virtual ~MainWindow() = default;

  // start_mode: the core's start mode (3: open on the failure dialog); page_kind: the update
  // type (1 update page, 3 launch page).
  virtual void SetMode(int32_t start_mode, int32_t page_kind) = 0;
  // Creates the native window (no parent, default position and size). False when it failed.
  virtual bool CreateWnd(const std::wstring& title) = 0;
  // Sets the big or the small window icon from an icon file.
  virtual void SetIcon(const std::wstring& icon_path, bool big) = 0;
  // Sets the window icon from an .ico file's bytes, with every size it holds.
  virtual void SetIconFromIcoBytes(const std::string& ico) = 0;
  // Runs the toolkit's message loop until the window posts its quit.
  virtual void RunMessageLoop() = 0;
  // Download progress from the core: the kind and the whole update's byte counts. Runs on the
  // update worker's thread.
  virtual void OnProgress(int32_t kind, int64_t total_bytes, int64_t done_bytes) = 0;
};
