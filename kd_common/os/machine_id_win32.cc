// Machine facts from the system's management tool (wmic, one bounded run per fact) and the
// adapter list with the network driver's permanent-address query.
#include "kd_common/os/machine_id.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "kd_common/os/process.h"
#include "kd_common/os/win32_support.h"

namespace kd_common {
namespace os {

namespace {

// Each tool run is waited for this long; a tool that has not ended by then gives no answer.
constexpr uint32_t kToolTimeoutMs = 1000;
constexpr size_t kToolOutputBytes = 4095;
constexpr DWORD kNdisQueryGlobalStats = 0x00170002;  // IOCTL_NDIS_QUERY_GLOBAL_STATS
constexpr ULONG kPermanentAddressOid = 0x01010101;  // OID_802_3_PERMANENT_ADDRESS
constexpr size_t kAddressAnswerBytes = 256;
constexpr ULONG kMaxAdapterListBytes = ULONG{1} << 20;
constexpr int kAdapterListAttempts = 3;

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The tool writes UTF-16 into a pipe on some systems and bytes of a code page on others; the
// first gives UTF-8 here, the second stays as it is.
std::string ToolText(const char* bytes, size_t count) {
  const bool bom = count >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                   static_cast<unsigned char>(bytes[1]) == 0xFE;
  const bool wide = bom || (count >= 2 && bytes[0] != '\0' && bytes[1] == '\0');
  if (!wide) return std::string(bytes, count);
  std::wstring text;
  for (size_t i = bom ? 2 : 0; i + 1 < count; i += 2)
    text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                        static_cast<unsigned char>(bytes[i + 1]) << 8));
  if (text.empty()) return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], length,
                      nullptr, nullptr);
  return utf8;
}

// The tool's answer to one query: the second line of what it printed (the first names the
// columns), trimmed; "" when it printed no such line or did not end in time. The properties
// are one word joined by commas, which every version of the tool reads alike.
std::string ToolAnswer(const std::vector<std::string>& query) {
  std::vector<std::string> argv = {"wmic.exe"};
  argv.insert(argv.end(), query.begin(), query.end());
  char output[kToolOutputBytes];
  const size_t got = run_and_capture(argv, std::string(), kToolTimeoutMs, output, sizeof(output));
  if (got == 0) return std::string();
  const std::string text = ToolText(output, got);
  const size_t first = text.find('\n');
  if (first == std::string::npos) return std::string();
  const size_t second = text.find('\n', first + 1);
  if (second == std::string::npos) return std::string();
  const std::string line = Trim(text.substr(first + 1, second - first - 1));
  return line.size() < 2 ? std::string() : line;
}

std::string FormatMac(const unsigned char* bytes) {
  char text[18];
  std::snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1],
                bytes[2], bytes[3], bytes[4], bytes[5]);
  return text;
}

bool IsZero(const unsigned char* bytes) {
  return std::all_of(bytes, bytes + 6, [](unsigned char b) { return b == 0; });
}

// The address burnt into the adapter, which a changed address does not touch; "" when the
// driver does not tell.
std::string PermanentMac(const char* adapter_name) {
  std::wstring device = L"\\\\.\\";
  for (const char* c = adapter_name; *c != '\0'; ++c) device.push_back(static_cast<wchar_t>(*c));
  win32::ScopedHandle driver(CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
  if (!driver.valid()) return std::string();
  ULONG oid = kPermanentAddressOid;
  unsigned char answer[kAddressAnswerBytes] = {};
  DWORD got = 0;
  if (!DeviceIoControl(driver.get(), kNdisQueryGlobalStats, &oid, sizeof(oid), answer,
                       sizeof(answer), &got, nullptr) ||
      got < 6 || IsZero(answer))
    return std::string();
  return FormatMac(answer);
}

// The system's adapter list; empty when it cannot be had.
std::vector<unsigned char> AdapterList() {
  std::vector<unsigned char> buffer;
  for (int attempt = 0; attempt < kAdapterListAttempts; ++attempt) {
    ULONG size = static_cast<ULONG>(buffer.size());
    IP_ADAPTER_INFO* info =
        buffer.empty() ? nullptr : reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
    const DWORD result = GetAdaptersInfo(info, &size);
    if (result == NO_ERROR && info != nullptr) return buffer;
    // Adapters may come between two calls: a list grown meanwhile asks for more room again.
    if (result != ERROR_BUFFER_OVERFLOW || size == 0 || size > kMaxAdapterListBytes) break;
    buffer.assign(size, 0);
  }
  return std::vector<unsigned char>();
}

}  // namespace

std::string cpu_description() {
  return ToolAnswer({"cpu", "get", "Manufacturer,Name,ProcessorId"});
}

std::string board_description() {
  return ToolAnswer({"baseboard", "get", "Manufacturer,Product,SerialNumber"});
}

std::string memory_description() {
  return ToolAnswer({"memorychip", "get", "Manufacturer,PartNumber,SerialNumber"});
}

std::string disk_description() {
  return ToolAnswer({"diskdrive", "get", "Model,SerialNumber"});
}

std::string first_adapter_mac() {
  // The vector's storage comes from operator new, aligned for any structure.
  std::vector<unsigned char> list = AdapterList();
  if (list.empty()) return std::string();
  for (const IP_ADAPTER_INFO* adapter = reinterpret_cast<const IP_ADAPTER_INFO*>(list.data());
       adapter != nullptr; adapter = adapter->Next) {
    if (adapter->Type == MIB_IF_TYPE_LOOPBACK) continue;
    std::string mac = PermanentMac(adapter->AdapterName);
    if (mac.empty() && adapter->AddressLength == 6 && !IsZero(adapter->Address))
      mac = FormatMac(adapter->Address);
    if (!mac.empty()) return mac;
  }
  return std::string();
}

}  // namespace os
}  // namespace kd_common
