// The failure dialog: retry (1), cancel (0) or feedback (2, after the customer-service page was
// opened). Its texts are part of its layout. Shown modally over the main window, which acts on
// the number it closes with. UI thread only.
#pragma once

#include <string>

#include "tarn_launcher/wnd/dui_callback.h"
#include "ui_toolkit/window.h"

class FailedDlg : public ui::WindowImplBase {
 public:
  enum Result { kCancel = 0, kRetry = 1, kFeedback = 2 };

  FailedDlg() = default;
  ~FailedDlg() override = default;

  std::wstring GetWindowClassName() const override { return L"update_failed_wnd"; }
  void InitWindow() override;
  void OnClick(ui::TNotifyUI& msg) override;
  std::wstring GetSkinFile() override { return L"layout/FailedDlg.xml"; }
  int GetResourceType() const override;
  int GetResourceID() const override;
  std::wstring GetSkinFolder() override;
  std::wstring GetZIPFileName() const override;
  ui::CControlUI* CreateControl(const std::wstring& tag) override {
    return callback_.CreateControl(tag);
  }

  // The customer-service page is opened only when it is an http or https address.
  static bool OpenServicePage(const std::string& url);

 private:
  CDuiCallback callback_;
  // Borrowed from the tree; a channel skin may lack any of them.
  ui::CControlUI* cancel_btn_ = nullptr;
  ui::CControlUI* retry_btn_ = nullptr;
  ui::CControlUI* feedback_btn_ = nullptr;
};
