#pragma once
// Frames and acknowledgement bytes of the serial command link to the
// programmer.
//
// A frame is nine bytes: SOH, two address characters, STX, one letter, ETX,
// the checksum as two upper-case hexadecimal digits, EOT. The checksum is the
// 8-bit sum of the first six bytes. The console sends command frames with the
// address "02" (its only command is 'P', program the device in the socket);
// the programmer answers with reply frames with the address "01".
//
// Acknowledgements: the console accepts a reply frame with 06 F9 and refuses
// it with 14 EA; the programmer accepts a command with F9 and refuses it with
// EA.

#include <cstdint>
#include <string>
#include <string_view>

namespace taviro {

inline constexpr uint8_t SERIAL_SOH = 0x01;
inline constexpr uint8_t SERIAL_STX = 0x02;
inline constexpr uint8_t SERIAL_ETX = 0x03;
inline constexpr uint8_t SERIAL_EOT = 0x04;
inline constexpr size_t SERIAL_FRAME_LENGTH = 9;

inline constexpr char SERIAL_COMMAND_PROGRAM = 'P';
// Reply letters the console acts on; every other letter is refused.
inline constexpr char SERIAL_REPLY_PASS = 'G';
inline constexpr char SERIAL_REPLY_ERROR = 'E';
inline constexpr char SERIAL_REPLY_FAIL = 'F';

inline constexpr std::string_view SERIAL_FRAME_ACCEPTED = "\x06\xF9";  // console → programmer
inline constexpr std::string_view SERIAL_FRAME_REFUSED = "\x14\xEA";   // console → programmer
inline constexpr uint8_t SERIAL_COMMAND_ACCEPTED = 0xF9;               // programmer → console
inline constexpr uint8_t SERIAL_COMMAND_REFUSED = 0xEA;                // programmer → console

// 8-bit sum of the bytes.
uint8_t SerialChecksum(std::string_view bytes);
// The frame with `address` ("02" command, "01" reply) and `letter`.
std::string SerialFrame(std::string_view address, char letter);
inline std::string SerialCommandFrame(char letter) {
  return SerialFrame("02", letter);
}
inline std::string SerialReplyFrame(char letter) {
  return SerialFrame("01", letter);
}

// The value a receiver gives one checksum digit: '0'..'9' are 0..9, every
// other byte is itself minus 0x37 ('A'..'F' are 10..15, 'a' is 0x2A).
uint8_t SerialDigitValue(uint8_t digit);

}  // namespace taviro
