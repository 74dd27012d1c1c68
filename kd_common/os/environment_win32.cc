#include "kd_common/os/environment.h"

#include <cstdlib>

namespace kd_common {
namespace os {

// _putenv_s changes the C run time's copy (getenv) and the process's block, which
// CreateProcessW hands to a child started without an environment of its own.
bool set_environment_variable(const std::string& name, const std::string& value) {
  return !value.empty() ? _putenv_s(name.c_str(), value.c_str()) == 0
                        : _putenv((name + "=").c_str()) == 0;
}

bool unset_environment_variable(const std::string& name) {
  return _putenv_s(name.c_str(), "") == 0;
}

}  // namespace os
}  // namespace kd_common
