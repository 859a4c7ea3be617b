/*
 * Drives digital I/O cards through a table of comedilib calls, so the same logic runs on the real
 * library or on a fake. Open puts the device and its subdevice numbers into a free slot of cards_
 * and returns a handle; the port calls turn that handle back into the slot with Find and all go
 * through Bitfield, which does the range checks and the channel arithmetic. Failures come back as
 * codes that GetErrorMessage puts into words.
 */
#include "core/cards/ComediCards.h"

#include <comedilib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/IoPoints.h"

namespace taviro {

namespace {

bool NodeExists(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0;
}

// Captureless lambdas convert to the plain function pointers of ComediApi and hide comedi_t behind
// void*, so the header needs no comedilib include.
const ComediApi kRealApi = {
    [](const char* path) -> void* { return comedi_open(path); },
    [](void* device) { return comedi_close(static_cast<comedi_t*>(device)); },
    [](void* device) { return comedi_get_board_name(static_cast<comedi_t*>(device)); },
    [](void* device, int type, unsigned int start) {
      return comedi_find_subdevice_by_type(static_cast<comedi_t*>(device), type, start);
    },
    [](void* device, unsigned int subdevice, unsigned int writeMask, unsigned int* bits,
       unsigned int baseChannel) {
      return comedi_dio_bitfield2(static_cast<comedi_t*>(device), subdevice, writeMask, bits,
                                  baseChannel);
    },
    [] { return comedi_errno(); },
    [](int code) { return comedi_strerror(code); },
    NodeExists,
};

// The header repeats these two numbers instead of including comedilib.h; the build stops here if
// they ever differ from the library's.
static_assert(kComediSubdeviceDi == COMEDI_SUBD_DI && kComediSubdeviceDo == COMEDI_SUBD_DO);

}  // namespace

const ComediApi& RealComediApi() {
  return kRealApi;
}

ComediCardDriver::ComediCardDriver(const ComediApi& api, std::string devicePrefix)
    : api_(api), prefix_(std::move(devicePrefix)) {}

// Closes whatever is still open; free slots have a null device and are skipped.
ComediCardDriver::~ComediCardDriver() {
  for (Card& card : cards_)
    if (card.device != nullptr) api_.close(card.device);
}

std::string ComediCardDriver::PathOf(uint32_t deviceNumber) const {
  return prefix_ + std::to_string(deviceNumber);
}

// Only "pci" followed by nothing but digits is rewritten; "pci" alone or "pci1733x" comes back
// unchanged, and a null name becomes an empty string.
std::string ComediCardDriver::CardName(const char* boardName) {
  std::string name = boardName != nullptr ? boardName : "";
  if (name.size() > 3 && name.compare(0, 3, "pci") == 0 &&
      std::all_of(name.begin() + 3, name.end(), [](unsigned char c) { return std::isdigit(c); }))
    return "PCI-" + name.substr(3);
  return name;
}

// Passes on positive codes only: 0 would read as success to the caller, and negative values are
// this backend's own codes.
CardResult ComediCardDriver::LastError() const {
  const int code = api_.lastError();
  return code > 0 ? code : kUnknownError;
}

// Counts device nodes without opening them. Numbers may have gaps: with comedi0 and comedi2
// present the count is 2, so it is no upper bound for device numbers.
CardResult ComediCardDriver::GetDeviceCount(uint16_t& count) {
  count = 0;
  for (uint32_t n = 0; n < kMaxDevices; ++n)
    if (api_.deviceExists(PathOf(n).c_str())) ++count;
  return CARD_OK;
}

CardResult ComediCardDriver::GetDeviceList(std::span<CardDeviceEntry> entries, uint16_t wanted,
                                           uint16_t& returned) {
  returned = 0;
  const size_t room = std::min<size_t>(wanted, entries.size());
  for (uint32_t n = 0; n < kMaxDevices && returned < room; ++n) {
    const std::string path = PathOf(n);
    if (!api_.deviceExists(path.c_str())) continue;
    CardDeviceEntry& entry = entries[returned++];
    entry = CardDeviceEntry{};
    entry.deviceNumber = n;
    // A node that cannot be opened still takes an entry, with this name and 0 subdevices, so the
    // list agrees with GetDeviceCount.
    std::string name = "(not accessible)";
    if (void* device = api_.open(path.c_str())) {
      name = "Advantech " + CardName(api_.boardName(device));
      int subdevices = 0;
      // Counts the kinds found, input and output, so the result is 0 to 2 even if a board has
      // several subdevices of one kind.
      for (int type : {kComediSubdeviceDi, kComediSubdeviceDo})
        if (api_.findSubdevice(device, type, 0) >= 0) ++subdevices;
      entry.subDevices = static_cast<uint16_t>(subdevices);
      api_.close(device);
    }
    std::snprintf(entry.deviceName.data(), entry.deviceName.size(), "%s (comedi%u)", name.c_str(),
                  n);
  }
  return CARD_OK;
}

CardResult ComediCardDriver::Open(uint32_t deviceNumber, CardHandle& handle) {
  handle = 0;
  // A null device marks a free slot; the search comes before the open so that a full table leaves
  // no device to close again.
  auto slot =
      std::find_if(cards_.begin(), cards_.end(), [](const Card& c) { return c.device == nullptr; });
  if (slot == cards_.end()) return kTooManyOpen;
  void* device = api_.open(PathOf(deviceNumber).c_str());
  if (device == nullptr) return LastError();
  Card card{device, api_.findSubdevice(device, kComediSubdeviceDi, 0),
            api_.findSubdevice(device, kComediSubdeviceDo, 0)};
  // One kind is enough, as an input card has no outputs and the reverse. With neither, the device
  // is closed here because no slot will own it.
  if (card.inputSubdevice < 0 && card.outputSubdevice < 0) {
    api_.close(device);
    return kNoDioSubdevice;
  }
  *slot = card;
  // Handles are slot index plus 1, which keeps 0 free for "no card open": slot 0 gives handle 1.
  handle = static_cast<CardHandle>(slot - cards_.begin()) + 1;
  return CARD_OK;
}

CardResult ComediCardDriver::Close(CardHandle& handle) {
  Card* card = Find(handle);
  // The caller's handle is cleared and the slot freed even when the library's close fails, so a
  // second Close yields kNoSuchCard.
  handle = 0;
  if (card == nullptr) return kNoSuchCard;
  const int rc = api_.close(card->device);
  *card = Card{};
  return rc < 0 ? LastError() : CARD_OK;
}

// Valid handles are 1..kMaxOpen; a handle whose slot has been closed gives nullptr as well.
ComediCardDriver::Card* ComediCardDriver::Find(CardHandle handle) {
  if (handle == 0 || handle > kMaxOpen) return nullptr;
  Card& card = cards_[handle - 1];
  return card.device != nullptr ? &card : nullptr;
}

void ComediCardDriver::GetErrorMessage(CardResult code, std::span<char, kCardErrorTextChars> text) {
  const char* message = nullptr;
  switch (code) {
    case kNoSuchCard:
      message = "comedi: no such card open or port out of range";
      break;
    case kNoDioSubdevice:
      message = "comedi: device has no digital I/O subdevice";
      break;
    case kTooManyOpen:
      message = "comedi: too many cards open";
      break;
    case kUnknownError:
      message = "comedi: unknown error";
      break;
    default:
      // Only positive codes belong to comedilib; other values, and a null text from the library,
      // end in the generic message.
      message = code > 0 ? api_.errorText(code) : nullptr;
  }
  std::snprintf(text.data(), text.size(), "%s", message != nullptr ? message : "comedi: error");
}

// Single path for reads and writes: a writeMask of 0 changes no output, and bits returns the
// channel states. Bit 0 of bits stands for the base channel, so port 2 starts at channel 16 and
// its byte arrives in the low 8 bits.
CardResult ComediCardDriver::Bitfield(Card* card, int subdevice, uint16_t port,
                                      unsigned int writeMask, unsigned int& bits) {
  if (card == nullptr || subdevice < 0 || port >= kPortCount) return kNoSuchCard;
  if (api_.dioBitfield2(card->device, static_cast<unsigned int>(subdevice), writeMask, &bits,
                        8u * port) < 0)
    return LastError();
  return CARD_OK;
}

CardResult ComediCardDriver::ReadPortByte(CardHandle handle, uint16_t port, uint16_t& value) {
  Card* card = Find(handle);
  unsigned int bits = 0;
  // A missing card passes -1 as subdevice, which Bitfield rejects before touching the device;
  // value is then left unchanged.
  const CardResult rc = Bitfield(card, card ? card->inputSubdevice : -1, port, 0, bits);
  if (rc == CARD_OK) value = static_cast<uint16_t>(bits & 0xFF);
  return rc;
}

CardResult ComediCardDriver::WritePortByte(CardHandle handle, uint16_t port, uint16_t mask,
                                           uint16_t state) {
  Card* card = Find(handle);
  unsigned int bits = state & 0xFFu;
  // The mask must be cut to 8 bits: the machine passes 0xFFFF, and the upper half would reach the
  // next port's channels and switch them off.
  return Bitfield(card, card ? card->outputSubdevice : -1, port, mask & 0xFFu, bits);
}

CardResult ComediCardDriver::GetCurrentOutputByte(CardHandle handle, uint16_t port,
                                                  uint16_t& value) {
  Card* card = Find(handle);
  unsigned int bits = 0;
  // Reads the output subdevice with an empty write mask, so the byte comes from the card and not
  // from a copy kept here.
  const CardResult rc = Bitfield(card, card ? card->outputSubdevice : -1, port, 0, bits);
  if (rc == CARD_OK) value = static_cast<uint16_t>(bits & 0xFF);
  return rc;
}

}  // namespace taviro
