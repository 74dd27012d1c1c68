// Machine facts from /proc/cpuinfo, /sys/class/dmi/id, /sys/block and /sys/class/net.
#include "kd_common/os/machine_id.h"

#include <dirent.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace kd_common {
namespace os {

namespace {

constexpr int kLoopbackType = 772;  // ARPHRD_LOOPBACK in /sys/class/net/<if>/type
constexpr size_t kMaxAddressLength = 32;  // MAX_ADDR_LEN of the kernel's netdevice.h

std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The first line of a small sysfs or proc file, trimmed; "" when it cannot be read.
std::string read_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::string();
  return trim(line);
}

void append_part(std::string* out, const std::string& part) {
  if (part.empty()) return;
  if (!out->empty()) out->push_back(' ');
  out->append(part);
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool starts_with(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Block devices that are no disk of their own: loops, RAM disks, device-mapper and RAID views,
// optical and floppy drives, network block devices.
bool is_virtual_block_device(const std::string& name) {
  for (const char* prefix : {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd"})
    if (starts_with(name, prefix)) return true;
  return false;
}

std::string format_mac(const unsigned char* bytes) {
  char text[18];
  std::snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1],
                bytes[2], bytes[3], bytes[4], bytes[5]);
  return text;
}

// The address burnt into the adapter, which a changed (or randomised) address does not touch.
std::string permanent_mac(const std::string& interface) {
  if (interface.size() >= IFNAMSIZ) return std::string();
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string();
  // The header is followed by room for the address (its data member has no size of its own).
  alignas(ethtool_perm_addr) unsigned char buffer[sizeof(ethtool_perm_addr) + kMaxAddressLength] =
      {};
  auto* request = reinterpret_cast<ethtool_perm_addr*>(buffer);
  request->cmd = ETHTOOL_GPERMADDR;
  request->size = kMaxAddressLength;
  ifreq ifr;
  std::memset(&ifr, 0, sizeof(ifr));
  std::memcpy(ifr.ifr_name, interface.c_str(), interface.size());
  ifr.ifr_data = reinterpret_cast<char*>(buffer);
  const bool ok = ioctl(fd, SIOCETHTOOL, &ifr) == 0 && request->size == 6;
  close(fd);
  if (!ok) return std::string();
  const unsigned char* bytes = buffer + sizeof(ethtool_perm_addr);
  if (std::all_of(bytes, bytes + 6, [](unsigned char b) { return b == 0; })) return std::string();
  return format_mac(bytes);
}

// "aa:bb:cc:dd:ee:ff" from sysfs, upper-cased; "" for anything but a six-byte address.
std::string current_mac(const std::string& interface) {
  const std::string text = read_line("/sys/class/net/" + interface + "/address");
  unsigned int b[6];
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4],
                  &b[5]) != 6)
    return std::string();
  unsigned char bytes[6];
  for (int i = 0; i < 6; ++i) bytes[i] = static_cast<unsigned char>(b[i]);
  if (std::all_of(bytes, bytes + 6, [](unsigned char v) { return v == 0; })) return std::string();
  return format_mac(bytes);
}

int read_int(const std::string& path, int fallback) {
  const std::string text = read_line(path);
  int value = 0;
  return std::sscanf(text.c_str(), "%d", &value) == 1 ? value : fallback;
}

}  // namespace

std::string cpu_description() {
  // Only the first processor's block; every field here is fixed for the chip (no clock speed).
  static const char* const kKeys[] = {"vendor_id",   "model name",       "cpu family",
                                       "model",       "stepping",         "CPU implementer",
                                       "CPU variant", "CPU architecture", "CPU part",
                                       "Hardware",    "Serial"};
  std::ifstream in("/proc/cpuinfo");
  std::vector<std::pair<std::string, std::string>> fields;
  std::string line;
  while (std::getline(in, line)) {
    if (trim(line).empty()) {
      if (!fields.empty()) break;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    fields.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  std::string out;
  for (const char* key : kKeys)
    for (const auto& field : fields)
      if (field.first == key) {
        append_part(&out, field.second);
        break;
      }
  return out;
}

std::string board_description() {
  // Serial numbers and UUIDs here are readable by root only; leaving them out keeps the
  // answer the same for every user.
  std::string out;
  for (const char* leaf : {"board_vendor", "board_name", "board_version", "sys_vendor",
                           "product_name"})
    append_part(&out, read_line(std::string("/sys/class/dmi/id/") + leaf));
  return out;
}

std::string memory_description() { return std::string(); }

std::string disk_description() {
  for (const std::string& name : list_dir("/sys/block")) {
    if (is_virtual_block_device(name)) continue;
    const std::string base = "/sys/block/" + name;
    std::string out;
    append_part(&out, read_line(base + "/device/model"));
    std::string serial = read_line(base + "/device/serial");
    if (serial.empty()) serial = read_line(base + "/serial");
    append_part(&out, serial);
    return out;
  }
  return std::string();
}

std::string first_adapter_mac() {
  // Adapters in the order the kernel numbered them; hardware ones (with a device link) first,
  // so bridges and tunnels made later never push the real adapter aside.
  struct Adapter {
    bool is_hardware;
    int index;
    std::string name;
  };
  std::vector<Adapter> adapters;
  for (const std::string& name : list_dir("/sys/class/net")) {
    const std::string base = "/sys/class/net/" + name;
    if (read_int(base + "/type", kLoopbackType) == kLoopbackType) continue;
    const bool is_hardware = access((base + "/device").c_str(), F_OK) == 0;
    adapters.push_back({is_hardware, read_int(base + "/ifindex", 1 << 30), name});
  }
  std::sort(adapters.begin(), adapters.end(), [](const Adapter& a, const Adapter& b) {
    if (a.is_hardware != b.is_hardware) return a.is_hardware;
    return a.index < b.index;
  });
  for (const Adapter& adapter : adapters) {
    std::string mac = permanent_mac(adapter.name);
    if (mac.empty()) mac = current_mac(adapter.name);
    if (!mac.empty()) return mac;
  }
  return std::string();
}

}  // namespace os
}  // namespace kd_common
