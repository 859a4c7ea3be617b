/*
 * Turns the seven port settings into a termios value without touching a device: the caller passes
 * in the current line and applies the result itself. Range checks come first, then raw mode, frame
 * bits, RTS/CTS and speed. A rate missing from the speed table goes back through customBaud, to be
 * set after tcsetattr. The DTR mode is range-checked here but sets no termios bit, so driving that
 * line is left to the caller.
 */
#include "serial/PortLine.h"

#include <array>
#include <utility>

namespace taviro {

namespace {

constexpr std::array<std::pair<uint32_t, speed_t>, 30> kSpeedCodes = {{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

constexpr uint32_t kDtrHandshake = 2;
constexpr uint32_t kRtsToggle = 3;

}  // namespace

bool BuildLineSettings(const PortSettings& settings, termios& line, uint32_t* customBaud) {
  *customBaud = 0;
  if (settings.baudRate == 0) return false;
  if (settings.dataBits < 5 || settings.dataBits > 8) return false;
  if (settings.stopBits > 2 || settings.parity > 4) return false;
  if (settings.dtrControl > kDtrHandshake || settings.rtsControl > kRtsToggle) return false;

  cfmakeraw(&line);
  // cfmakeraw leaves IXOFF, IXANY, CSTOPB and CRTSCTS as the device had them, so they are cleared
  // by hand before the new bits go in.
  line.c_iflag &= ~(INPCK | IGNPAR | IXON | IXOFF | IXANY);
  line.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
  line.c_cflag |= CLOCAL | CREAD;
  // Each read returns what is there: the descriptor is non-blocking, and
  // VMIN 1 makes an empty read EAGAIN rather than a zero that looks like EOF.
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;

  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  line.c_cflag |= kSizes[settings.dataBits - 5];
  if (settings.stopBits != 0) line.c_cflag |= CSTOPB;

#ifdef CMSPAR
  // CMSPAR lies outside the masks cleared above; left over from an earlier mark setting, it would
  // turn odd parity into mark.
  line.c_cflag &= ~CMSPAR;
  static constexpr tcflag_t kParities[] = {0, PARENB | PARODD, PARENB, PARENB | PARODD | CMSPAR,
                                           PARENB | CMSPAR};
  line.c_cflag |= kParities[settings.parity];
#else
  if (settings.parity > 2) return false;
  static constexpr tcflag_t kParities[] = {0, PARENB | PARODD, PARENB};
  line.c_cflag |= kParities[settings.parity];
#endif

  constexpr uint32_t kRtsHandshake = 2;
  if (settings.rtsControl == kRtsHandshake) line.c_cflag |= CRTSCTS;

  // For 56000 the loop finds no entry, so customBaud becomes 56000 and the line carries B38400
  // until the custom rate replaces it.
  speed_t code = B38400;  // placeholder under a custom rate
  bool standard = false;
  for (const auto& [baud, speed] : kSpeedCodes) {
    if (baud == settings.baudRate) {
      code = speed;
      standard = true;
      break;
    }
  }
  if (!standard) *customBaud = settings.baudRate;
  cfsetispeed(&line, code);
  cfsetospeed(&line, code);
  return true;
}

}  // namespace taviro
