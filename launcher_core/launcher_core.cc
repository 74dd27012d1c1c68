// Construction, reset and the base behaviour of the virtual slots.
#include "launcher_core/launcher_core.h"

#include <boost/thread/thread.hpp>

LauncherCoreWrapper::LauncherCoreWrapper() { downloader_.set_halt(&fetch_halt_); }

LauncherCoreWrapper::~LauncherCoreWrapper() { StopWorker(); }

void LauncherCoreWrapper::StopWorker() {
  // Every transfer in flight ends at its next progress report and no further file is started;
  // the worker, which joins its transfer threads, is then waited for, so it never runs on
  // against objects that are about to end.
  destroying_ = true;
  fetch_halt_ = true;
  downloader_.Stop();
  try {
    if (worker_ && worker_->joinable() && worker_->get_id() != boost::this_thread::get_id())
      worker_->join();
  } catch (...) {
  }
  worker_.reset();
}

void LauncherCoreWrapper::Reset() {
  if (worker_) {
    try {
      worker_->interrupt();
      worker_->join();
    } catch (...) {
    }
    worker_.reset();
  }
  fetch_halt_ = destroying_.load();
  token_.clear();
  last_progress_code_ = -1;
  total_bytes_ = 0;
  done_bytes_ = 0;
  update_items_.clear();
  list_wholly_current_ = false;
  list_digest_.clear();
}

void LauncherCoreWrapper::OnProgress(int32_t, int64_t, int64_t, int64_t) {}

std::wstring LauncherCoreWrapper::BuildResumeArgument() { return std::wstring(); }

bool LauncherCoreWrapper::LaunchMainExe() { return false; }

void LauncherCoreWrapper::OnUpdateListReady() {}
