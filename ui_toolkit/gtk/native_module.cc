// Finding the native part on Linux: linked in (a strong definition of vela_ui_native_api), or
// the module the launcher carries between vela_ui_native_module and vela_ui_native_module_end,
// written to an anonymous memory file and loaded from there.
#include "ui_toolkit/native_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kd_common/os/file_io.h"
#include "kd_common/other/other.h"

extern "C" const ui::NativeApi* vela_ui_native_api() __attribute__((weak));
extern "C" const char vela_ui_native_module[] __attribute__((weak));
extern "C" const char vela_ui_native_module_end[] __attribute__((weak));

namespace ui {
namespace {

// A file holding the module's bytes, open for reading; -1 on failure. An anonymous memory file
// where the system has them, else an unlinked file in the temp folder.
int ModuleFile(const char* bytes, size_t size) {
  int fd = memfd_create("vela-ui-native", MFD_CLOEXEC);
  if (fd < 0) {
    const char* tmp = getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/vela-ui-native-XXXXXX";
    fd = mkostemp(&path[0], O_CLOEXEC);
    if (fd < 0) return -1;
    unlink(path.c_str());
  }
  if (!kd_common::os::write_all(fd, bytes, size)) {
    close(fd);
    return -1;
  }
  return fd;
}

const NativeApi* LoadModule() {
  if (vela_ui_native_module == nullptr || vela_ui_native_module_end == nullptr) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "window module: none linked and none carried");
    return nullptr;
  }
  const int fd = ModuleFile(vela_ui_native_module,
                            static_cast<size_t>(vela_ui_native_module_end - vela_ui_native_module));
  if (fd < 0) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "window module: cannot write it out");
    return nullptr;
  }
  // The loader maps the file; the descriptor is not needed once it has.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  close(fd);
  if (module == nullptr) {
    const char* why = dlerror();
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "window module: %s", why ? why : "cannot be loaded");
    return nullptr;
  }
  using Entry = const NativeApi* (*)();
  Entry entry = reinterpret_cast<Entry>(dlsym(module, "vela_ui_native_api"));
  if (entry == nullptr) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "window module: no entry point");
    return nullptr;
  }
  return entry();
}

}  // namespace

const NativeApi* FindNativeApi() {
  return vela_ui_native_api ? vela_ui_native_api() : LoadModule();
}

}  // namespace ui
