// Finding the toolkit's native part, defined by the platform's backend folder:
// gtk/native_module.cc loads the module the launcher carries unless the part is linked in;
// win32/native_module.cc always has it linked in.
#pragma once

#include "ui_toolkit/native_api.h"

namespace ui {

// The native part; null when it is neither linked in nor can be loaded (logged). Native()
// calls it once.
const NativeApi* FindNativeApi();

}  // namespace ui
