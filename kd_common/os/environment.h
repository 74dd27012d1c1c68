// The process's environment variables, as the processes it starts inherit them.
#pragma once

#include <string>

namespace kd_common {
namespace os {

// Sets name to value (replacing it), or removes it; false when the system refused.
bool set_environment_variable(const std::string& name, const std::string& value);
bool unset_environment_variable(const std::string& name);

}  // namespace os
}  // namespace kd_common
