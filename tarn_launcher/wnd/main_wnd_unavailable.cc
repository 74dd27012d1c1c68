// Until the window toolkit is part of the build there is no window to make: Create says so in
// the log and the start-up sequence takes its road for a window that could not be created.
#include "tarn_launcher/wnd/main_wnd.h"

#include "kd_common/other/other.h"

std::shared_ptr<MainWnd> MainWnd::Create() {
  KD_LOG(kd_common::LOG_LEVEL_ERROR, "no window available");
  return nullptr;
}
