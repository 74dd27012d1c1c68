// The toolkit's entry points into its native part, found once per process (native_module.h).
#include "ui_toolkit/native_api.h"

#include <memory>
#include <string>

#include "kd_common/os/process.h"
#include "kd_common/other/other.h"
#include "ui_toolkit/native_module.h"

namespace ui {

const NativeApi* Native() {
  static const NativeApi* const api = FindNativeApi();
  return api;
}

std::unique_ptr<Image> DecodePng(const std::string& bytes) {
  const NativeApi* api = Native();
  return api ? api->decode_png(bytes) : nullptr;
}

bool RenderToPng(int width, int height, const std::function<void(Canvas&)>& paint,
                 const std::string& path) {
  const NativeApi* api = Native();
  return api && api->render_to_png(width, height, paint, path);
}

Backend& Backend::Get() {
  // Never destroyed: windows and posted tasks may still reach it while statics are torn down.
  static Backend* const backend = [] {
    const NativeApi* api = Native();
    if (api == nullptr) {
      // Nothing can be drawn: the launcher cannot go on with its window.
      KD_LOG(kd_common::LOG_LEVEL_ERROR, "no window backend; ending");
      kd_common::os::end_process_now(1);
    }
    return api->create_backend();
  }();
  return *backend;
}

}  // namespace ui
