/*
 * Maps COM numbers to device paths through the profile and builds the operator's port list by
 * testing what is behind each path. The list is worked out anew on each call, so an adapter
 * plugged in later shows up on the next one.
 */
#include "serial/PortList.h"

#include <sys/stat.h>

namespace taviro {

namespace {

std::string ComName(int port) {
  return "COM" + std::to_string(port);
}

// stat follows symbolic links, so a link to a serial device counts too; a missing path or a plain
// file does not.
bool IsCharacterDevice(const std::filesystem::path& device) {
  struct stat info {};
  return ::stat(device.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

}  // namespace

std::filesystem::path PortDevicePath(const Profile& profile, int port) {
  if (port < 1 || port > COM_PORT_MAX) return {};
  const std::string fallback = "/dev/ttyS" + std::to_string(port - 1);
  return profile.GetString(SECTION_PORTS, ComName(port), fallback);
}

std::vector<SerialPortEntry> SerialPortList(const Profile& profile) {
  std::vector<SerialPortEntry> found;
  for (int port = 1; port <= COM_PORT_MAX; ++port) {
    std::filesystem::path device = PortDevicePath(profile, port);
    if (IsCharacterDevice(device)) found.push_back({port, ComName(port), std::move(device)});
  }
  if (!found.empty()) return found;
  constexpr int kFixedListLength = 6;
  for (int port = 1; port <= kFixedListLength; ++port)
    found.push_back({port, ComName(port), PortDevicePath(profile, port)});
  return found;
}

}  // namespace taviro
