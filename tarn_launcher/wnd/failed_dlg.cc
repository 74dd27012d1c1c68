/*
 * Runs the dialog for a failed start: a click on one of its three buttons closes it with the
 * matching code, feedback first trying to open the service page. The skin getters ask SkinSource
 * anew on each call.
 */
#include "tarn_launcher/wnd/failed_dlg.h"

#include "kd_common/curl/service_environment.h"
#include "kd_common/os/open_url.h"
#include "kd_common/other/other.h"
#include "kd_common/text.h"
#include "tarn_launcher/wnd/skin_source.h"

void FailedDlg::InitWindow() {
  cancel_btn_ = paint_manager_.FindControl(L"cancel_btn");
  retry_btn_ = paint_manager_.FindControl(L"retry_btn");
  feedback_btn_ = paint_manager_.FindControl(L"feedback_btn");
  RequestSnapshot();
}

void FailedDlg::OnClick(ui::TNotifyUI& msg) {
  if (!msg.sender) return;
  // The sender's name decides, not the pointers InitWindow stored; a click from any other control
  // does nothing.
  const std::wstring& name = msg.sender->GetName();
  if (name == L"cancel_btn") {
    Close(kCancel);
  } else if (name == L"retry_btn") {
    Close(kRetry);
  } else if (name == L"feedback_btn") {
    // Whether a browser opened is not examined: the dialog answers feedback either way.
    OpenServicePage(kd_common::ServiceEnvironment::Instance().service_page());
    Close(kFeedback);
  }
}

bool FailedDlg::OpenServicePage(const std::string& url) {
  const std::string lower = kd_common::to_lower(url.substr(0, 8));
  if (lower.rfind("https://", 0) != 0 && lower.rfind("http://", 0) != 0) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "service page is no web address, not opened[%s]",
           url.c_str());
    return false;
  }
  return kd_common::os::open_url(url);
}

int FailedDlg::GetResourceType() const { return SkinSource::Current().kind; }
int FailedDlg::GetResourceID() const { return SkinSource::kResourceId; }
std::wstring FailedDlg::GetSkinFolder() { return SkinSource::Current().folder; }
std::wstring FailedDlg::GetZIPFileName() const { return SkinSource::Current().zip_name; }
