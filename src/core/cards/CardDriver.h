#pragma once
// The I/O card driver: the eight calls the machine worker needs from whatever
// drives the DIO cards (comedilib on a real PC, simulated cards in tests and
// the demo). A result of 0 means success; any other value is an error code
// that GetErrorMessage turns into a readable text.
//
// Threads: the machine worker calls the device calls (count, list, open,
// close) on the console thread during start-up and destruction only. Once the
// cards are open, ReadPortByte is called by the scan thread every tick and the
// output calls by any thread under the machine worker's output lock; a
// backend must allow reads of one card concurrently with writes to another.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace taviro {

class Profile;

using CardHandle = uint32_t;  // 0 = no card open
using CardResult = int32_t;   // 0 = success, else a backend error code

inline constexpr CardResult CARD_OK = 0;
inline constexpr size_t kCardListEntries = 4;          // the machine searches at most 4 devices
inline constexpr size_t kCardNameChars = 50;           // device name buffer, terminator included
inline constexpr size_t kCardErrorTextChars = 128;     // error text buffer, terminator included
inline constexpr uint16_t kCardWriteAllBits = 0xFFFF;  // the write mask the machine passes

// One entry of the device list, zeroed before the driver fills it.
struct CardDeviceEntry {
  uint32_t deviceNumber = 0;
  std::array<char, kCardNameChars> deviceName{};  // NUL-terminated
  uint16_t subDevices = 0;
};

class ICardDriver {
 public:
  virtual ~ICardDriver() = default;

  // Number of installed devices.
  virtual CardResult GetDeviceCount(uint16_t& count) = 0;
  // Fills up to min(wanted, entries.size()) entries in the driver's order and
  // sets returned to the number filled.
  virtual CardResult GetDeviceList(std::span<CardDeviceEntry> entries, uint16_t wanted,
                                   uint16_t& returned) = 0;
  // handle stays 0 when the open fails.
  virtual CardResult Open(uint32_t deviceNumber, CardHandle& handle) = 0;
  // Closes the device and sets handle to 0.
  virtual CardResult Close(CardHandle& handle) = 0;
  // The message for code, cut to fit the buffer, always NUL-terminated.
  virtual void GetErrorMessage(CardResult code, std::span<char, kCardErrorTextChars> text) = 0;
  // Input port 0..3 of an input card: the port byte in the low 8 bits of value.
  virtual CardResult ReadPortByte(CardHandle handle, uint16_t port, uint16_t& value) = 0;
  // Output port 0..3 of an output card: the bits selected by mask take state.
  virtual CardResult WritePortByte(CardHandle handle, uint16_t port, uint16_t mask,
                                   uint16_t state) = 0;
  // The port's current output byte as the card holds it.
  virtual CardResult GetCurrentOutputByte(CardHandle handle, uint16_t port, uint16_t& value) = 0;
};

// The card backend chosen by the setting [HARDWARE] CARDS of Taviro.ini:
// "comedi" (the default, also for a missing or unknown value) or "sim".
inline constexpr const char* kHardwareSection = "HARDWARE";
inline constexpr const char* kCardsKey = "CARDS";
inline constexpr const char* kCardsComedi = "comedi";
inline constexpr const char* kCardsSim = "sim";

// Builds the backend the settings name. A "sim" backend is a SimCardBank
// configured from the same section (see SimCards.h).
std::unique_ptr<ICardDriver> CreateCardDriver(const Profile& settings);

}  // namespace taviro
