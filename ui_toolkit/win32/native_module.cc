// On Windows the native part (GDI+ and Win32 windows, system libraries every process can load
// cheaply) is always linked in: there is no module to carry or load.
#include "ui_toolkit/native_module.h"

namespace ui {

const NativeApi* FindNativeApi() { return vela_ui_native_api(); }

}  // namespace ui
