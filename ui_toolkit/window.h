// CWindowWnd: a toolkit window over one native host window; WindowImplBase: a window built from
// a skin's XML layout, with the hooks a program overrides. UI thread only, except PostMsg and
// Close, which any thread may call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ui_toolkit/control.h"
#include "ui_toolkit/messages.h"
#include "ui_toolkit/paint_manager.h"
#include "ui_toolkit/window_host.h"

namespace ui {

// Creates controls for layout tags the toolkit does not know; null when it does not know them
// either. The caller owns what it returns.
class IDialogBuilderCallback {
 public:
  virtual ~IDialogBuilderCallback() = default;
  virtual CControlUI* CreateControl(const std::wstring& tag) = 0;
};

class CWindowWnd : public WindowEvents {
 public:
  CWindowWnd();
  ~CWindowWnd() override;
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  // Creates the native window, hidden, transparent when the manager says so, with the title and
  // the manager's initial size scaled by its DPI. owner may be null and must outlive this window.
  // False when no native window could be made or this one exists already.
  virtual bool Create(CWindowWnd* owner, const std::wstring& title, uint32_t style,
                      uint32_t ex_style);
  bool IsWindow() const { return host_ != nullptr; }
  HostWindow* host() const { return host_.get(); }

  // Centres over the owner when it has one, else over the primary screen's work area.
  void CenterWindow();
  void ShowWindow(bool show = true);
  // Size (window pixels) with the position kept; SetBounds moves as well.
  void ResizeClient(int cx, int cy);
  void SetBounds(const Rect& bounds);
  Rect GetWindowRect() const;
  void Minimize();
  void BringToForeground();
  bool SetIcon(const std::wstring& path, bool big);
  // Window icon from the bytes of an .ico file, with every size it holds; false
  // when it holds none or the host takes none (Windows).
  bool SetIconFromIcoBytes(const std::string& ico);
  // The name every window created from now on gives the desktop for its program (its class:
  // HostWindow::SetClass); empty, the default, gives none. UI thread, before the first window.
  static void SetProgramClass(const std::string& name);
  uint32_t GetStyle() const { return style_; }
  void ModifyStyle(uint32_t remove, uint32_t add) { style_ = (style_ & ~remove) | add; }

  // Shows the window and runs a nested loop until it closes, with the owner insensitive
  // meanwhile; returns the number the window closed with (-1 without a native window or when
  // PostQuitMessage ended the loop first). Where nobody can click (offscreen), the window answers
  // by itself (Backend::AutomaticAnswer) after its first paint. The object may be gone when this
  // returns (OnFinalMessage may release it); the result is kept apart from it.
  int ShowModal();
  // Posts kWmClose carrying result. Any thread.
  void Close(int result = 0);
  // Posts the message to this window's HandleMessage on the UI thread; dropped when the window
  // is gone by then. Any thread.
  void PostMsg(uint32_t msg, uintptr_t wparam = 0, intptr_t lparam = 0);
  intptr_t SendMsg(uint32_t msg, uintptr_t wparam = 0, intptr_t lparam = 0);
  // Ends the outermost message loop; modal loops inside it end on the way out.
  static void PostQuitMessage(int code);
  // Runs the UI thread's loop until PostQuitMessage.
  static void MessageLoop();

  // Writes a PNG of the window into VELA_UI_SNAPSHOT_DIR (when set) after its next paint. Names
  // sort in the order they were written.
  void RequestSnapshot();

  virtual std::wstring GetWindowClassName() const = 0;
  virtual intptr_t HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam);
  // After the native window is gone; the object may release itself here.
  virtual void OnFinalMessage() {}

  // WindowEvents. OnPaint lays out first when the size changed or a control asked for it.
  // OnKey: Escape is swallowed, Return passed on, Alt+F4 posts kWmClose with 0 (as Windows does;
  // a display without a window manager would not). A close request posts kWmClose with 0.
  // IsCaption: inside the layout's caption rectangle (scaled; its right is an offset from the
  // right edge, its bottom the height) and not over a control that takes clicks.
  void OnPaint(Canvas& canvas) override;
  void OnMouse(const MouseEvent& event) override;
  void OnKey(Key key, bool alt) override;
  void OnCloseRequest() override;
  bool IsCaption(int x, int y) override;

  CPaintManagerUI& paint_manager() { return paint_manager_; }

 protected:
  // Destroys the native window: ends a modal loop with result, calls kWmDestroy's handling and
  // OnFinalMessage. Messages posted to the window and not yet handled are dropped. The control
  // tree stays (a dialog's values can be read after ShowModal) but its timers stop.
  void DestroyWindow(int result);

  CPaintManagerUI paint_manager_;
  std::unique_ptr<HostWindow> host_;
  CWindowWnd* owner_ = nullptr;
  uint32_t style_ = 0;

 private:
  struct Alive;
  std::shared_ptr<Alive> CurrentAlive();

  std::mutex alive_lock_;         // guards alive_ (PostMsg reads it from any thread)
  std::shared_ptr<Alive> alive_;  // while the native window exists; posts hold a weak_ptr
  Size laid_out_;                 // the client size of the last layout
  bool auto_answer_pending_ = false;
  int auto_answer_ = 0;
  bool snapshot_pending_ = false;
};

class WindowImplBase : public CWindowWnd, public INotifyUI, public IDialogBuilderCallback {
 public:
  // Builds the layout (GetSkinFile from the skin the hooks name; before the native window, which
  // takes its transparency and size from it), creates the native window, hands the tree to the
  // manager with this window as notifier and calls InitWindow. When no layout can be built from
  // the first skin and
  // GetDefaultResourceType answers a kind other than -1, the skin is read again from that kind;
  // when still none results, the error box names the layout file and the process ends with
  // exit code 1.
  bool Create(CWindowWnd* owner, const std::wstring& title, uint32_t style,
              uint32_t ex_style) override;

  // --- Hooks ---
  virtual std::wstring GetSkinFile() = 0;  // the layout's path inside the skin
  virtual int GetResourceType() const { return UILIB_ZIP; }
  virtual int GetResourceID() const { return 0; }
  virtual std::wstring GetSkinFolder() { return std::wstring(); }
  virtual std::wstring GetZIPFileName() const { return std::wstring(); }
  virtual int GetDefaultResourceType() { return -1; }
  virtual void InitWindow() {}
  virtual void OnClick(TNotifyUI& msg) { (void)msg; }
  // kWmClose: wparam carries Close's number. The base destroys the window, which ends a modal
  // loop with that number.
  virtual intptr_t OnClose(uint32_t msg, uintptr_t wparam, intptr_t lparam, bool& handled);
  // Every message the base leaves unhandled; handled is false on entry.
  virtual intptr_t HandleCustomMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam,
                                       bool& handled);
  CControlUI* CreateControl(const std::wstring& tag) override { (void)tag; return nullptr; }
  // Routes "click" to OnClick.
  void Notify(TNotifyUI& msg) override;

  intptr_t HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) override;
};

}  // namespace ui
