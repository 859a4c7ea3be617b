/*
 * Builds the link's frames and does the checksum arithmetic for sending and receiving.
 */
#include "programming/SerialLinkFrame.h"

#include <cstdio>

namespace taviro {

uint8_t SerialChecksum(std::string_view bytes) {
  uint8_t sum = 0;
  for (char c : bytes) sum = uint8_t(sum + uint8_t(c));
  return sum;
}

std::string SerialFrame(std::string_view address, char letter) {
  std::string frame;
  frame += char(SERIAL_SOH);
  frame += address;
  frame += char(SERIAL_STX);
  frame += letter;
  frame += char(SERIAL_ETX);
  char digits[3];
  // Taken before the digits and EOT are added, so it covers SOH to ETX: address "02" with 'P'
  // gives 0xB8, sent as "B8".
  std::snprintf(digits, sizeof digits, "%02X", SerialChecksum(frame));
  frame += digits;
  frame += char(SERIAL_EOT);
  return frame;
}

uint8_t SerialDigitValue(uint8_t digit) {
  return digit >= '0' && digit <= '9' ? uint8_t(digit - '0') : uint8_t(digit - 0x37);
}

}  // namespace taviro
