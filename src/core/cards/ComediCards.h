#pragma once
// The card driver on comedilib: the Advantech PCI-1733 and PCI-1734 under the
// kernel's adv_pci_dio driver, as /dev/comedi0 .. /dev/comedi15. A device's
// number is its minor number N of /dev/comediN. The board names the driver
// reports ("pci1733", "pci1734") are listed as "Advantech PCI-1733
// (comedi0)" and so on, so the machine's card search finds them. Port p of a
// card is channels 8p..8p+7 of its first digital input subdevice (reads) or
// digital output subdevice (writes and read-back).
//
// Error codes are comedilib's error numbers (comedi_errno); the backend's own
// codes are negative.
//
// Threads: Open and Close run while no other call is made on that card (the
// machine opens the cards before its threads start and closes them after they
// ended); the port calls are safe from several threads at once.

#include <array>
#include <string>

#include "core/cards/CardDriver.h"

namespace taviro {

// The few comedilib calls the backend makes; tests hand in a fake.
struct ComediApi {
  void* (*open)(const char* path);  // a comedi_t*, nullptr on failure
  int (*close)(void* device);
  const char* (*boardName)(void* device);
  int (*findSubdevice)(void* device, int type, unsigned int start);  // -1 when none
  int (*dioBitfield2)(void* device, unsigned int subdevice, unsigned int writeMask,
                      unsigned int* bits, unsigned int baseChannel);  // <0 on failure
  int (*lastError)();
  const char* (*errorText)(int code);
  bool (*deviceExists)(const char* path);  // the device node is there
};

// Subdevice types as comedi numbers them.
inline constexpr int kComediSubdeviceDi = 3;
inline constexpr int kComediSubdeviceDo = 4;

// The calls into libcomedi.
const ComediApi& RealComediApi();

class ComediCardDriver final : public ICardDriver {
 public:
  static constexpr uint32_t kMaxDevices = 16;  // /dev/comedi0..15
  static constexpr uint32_t kMaxOpen = 8;
  // Backend error codes.
  static constexpr CardResult kNoSuchCard = -1;  // handle not open, port out of range
  static constexpr CardResult kNoDioSubdevice = -2;
  static constexpr CardResult kTooManyOpen = -3;
  static constexpr CardResult kUnknownError = -4;  // comedilib failed without an error number

  explicit ComediCardDriver(const ComediApi& api = RealComediApi(),
                            std::string devicePrefix = "/dev/comedi");
  ~ComediCardDriver() override;

  CardResult GetDeviceCount(uint16_t& count) override;
  CardResult GetDeviceList(std::span<CardDeviceEntry> entries, uint16_t wanted,
                           uint16_t& returned) override;
  CardResult Open(uint32_t deviceNumber, CardHandle& handle) override;
  CardResult Close(CardHandle& handle) override;
  void GetErrorMessage(CardResult code, std::span<char, kCardErrorTextChars> text) override;
  CardResult ReadPortByte(CardHandle handle, uint16_t port, uint16_t& value) override;
  CardResult WritePortByte(CardHandle handle, uint16_t port, uint16_t mask,
                           uint16_t state) override;
  CardResult GetCurrentOutputByte(CardHandle handle, uint16_t port, uint16_t& value) override;

  // "pci1733" → "PCI-1733"; other names unchanged.
  static std::string CardName(const char* boardName);

 private:
  struct Card {
    void* device = nullptr;
    int inputSubdevice = -1;
    int outputSubdevice = -1;
  };
  std::string PathOf(uint32_t deviceNumber) const;
  Card* Find(CardHandle handle);
  CardResult LastError() const;
  CardResult Bitfield(Card* card, int subdevice, uint16_t port, unsigned int writeMask,
                      unsigned int& bits);

  const ComediApi& api_;
  const std::string prefix_;
  std::array<Card, kMaxOpen> cards_{};
};

}  // namespace taviro
