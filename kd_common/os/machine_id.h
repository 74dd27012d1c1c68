// The hardware facts that identify this machine, read from the kernel's own files.
#pragma once

#include <string>

namespace kd_common {
namespace os {

// Each answer is one line of text, "" when the machine does not tell. They come from files only
// (no tool processes), are readable without privileges and stay the same from start to start.
// On Windows the descriptions are the data line of the management tool (wmic), each run waited
// for at most one second, and the address comes from the adapter list and the driver.
std::string cpu_description();     // vendor, model name and signature of the first processor
std::string board_description();   // board vendor, name and version; system vendor and product
std::string memory_description();  // the installed memory modules; "" (no unprivileged source)
std::string disk_description();    // model and serial number of the first disk
// The permanent address of the first network adapter that is not loopback (its current one
// when the driver cannot tell), as "%02X:%02X:%02X:%02X:%02X:%02X"; "" when there is none.
std::string first_adapter_mac();

}  // namespace os
}  // namespace kd_common
