#pragma once
// COM port numbers and the serial devices behind them.
//
// The console names its serial ports by number (COM1..COM8, 0 = no port).
// Section "PORTS" of Taviro.ini maps each number to a device path, key "COM1"
// and so on; a missing key gives the usual device of the standard serial
// driver, /dev/ttyS0 for COM1, /dev/ttyS1 for COM2 and so on. A USB adapter
// or a pseudo-terminal is used by setting its path, e.g.
//   [PORTS]
//   COM2=/dev/ttyUSB0

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Profile.h"

namespace taviro {

inline constexpr char SECTION_PORTS[] = "PORTS";
inline constexpr int COM_PORT_MAX = 8;  // COM1..COM8

// The device of COM`port`, or an empty path for a number outside 1..8.
std::filesystem::path PortDevicePath(const Profile& profile, int port);

struct SerialPortEntry {
  int port = 0;                  // COM number, 1..8
  std::string name;              // "COM%d", the text the port dialog lists
  std::filesystem::path device;  // what that number opens
};

// The ports offered to the operator: every COM1..COM8 whose device exists, in
// number order. When none does, the fixed list COM1..COM6.
std::vector<SerialPortEntry> SerialPortList(const Profile& profile);

}  // namespace taviro
