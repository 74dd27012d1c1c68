/*
 * Edits this process's environment through the C library's setenv and unsetenv.
 */
#include "kd_common/os/environment.h"

#include <cstdlib>

namespace kd_common {
namespace os {

bool set_environment_variable(const std::string& name, const std::string& value) {
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool unset_environment_variable(const std::string& name) {
  // Removing a name that is not set also succeeds.
  return unsetenv(name.c_str()) == 0;
}

}  // namespace os
}  // namespace kd_common
