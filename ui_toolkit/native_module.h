// Finding the toolkit's native part, one form per platform: native_module_linux.cc loads the
// module the launcher carries unless the part is linked in; native_module_win32.cc always has
// it linked in.
#pragma once

#include "ui_toolkit/native_api.h"

namespace ui {

// The native part; null when it is neither linked in nor can be loaded (logged). Native()
// calls it once.
const NativeApi* FindNativeApi();

}  // namespace ui
