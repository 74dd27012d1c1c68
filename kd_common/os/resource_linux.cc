// Resources as bytes the linker placed between two symbols (see tarn_launcher/wnd/skin).
#include "kd_common/os/resource.h"

#include <cstring>

// Weak references: an executable that does not link the skin object still links, and the
// symbols' addresses are then null.
extern "C" {
extern const unsigned char vela_resource_ZIPRES_129[] __attribute__((weak));
extern const unsigned char vela_resource_ZIPRES_129_end[] __attribute__((weak));
extern const unsigned char vela_resource_ICON_107[] __attribute__((weak));
extern const unsigned char vela_resource_ICON_107_end[] __attribute__((weak));
}

namespace kd_common {
namespace os {
namespace {

constexpr const char* kZipResourceType = "ZIPRES";
constexpr int kBuiltinSkinId = 129;

ResourceBytes Between(const unsigned char* begin, const unsigned char* end) {
  if (!begin || !end || end <= begin) return ResourceBytes{};
  return ResourceBytes{begin, static_cast<size_t>(end - begin)};
}

}  // namespace

ResourceBytes find_resource(const char* type, int id) {
  if (!type) return ResourceBytes{};
  if (std::strcmp(type, kZipResourceType) == 0 && id == kBuiltinSkinId)
    return Between(vela_resource_ZIPRES_129, vela_resource_ZIPRES_129_end);
  return ResourceBytes{};
}

ResourceBytes find_icon_file(int id) {
  if (id != kAppIconGroupId) return ResourceBytes{};
  return Between(vela_resource_ICON_107, vela_resource_ICON_107_end);
}

}  // namespace os
}  // namespace kd_common
