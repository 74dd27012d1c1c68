// Windows finds a program's verbs in the registry: there is no desktop cache to refresh.
#include "kd_common/os/desktop_database.h"

namespace kd_common {
namespace os {

DatabaseRefresh refresh_desktop_database(const std::string&, uint32_t) {
  return DatabaseRefresh::kToolMissing;
}

const char* database_refresh_text(DatabaseRefresh result) {
  return result == DatabaseRefresh::kToolMissing ? "tool missing" : "failed";
}

}  // namespace os
}  // namespace kd_common
