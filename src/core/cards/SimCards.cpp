/*
 * Simulates one input card, one output card and a number of nameless extra devices in memory.
 * Inputs and outputs are 32-bit words with port p in bits 8p..8p+7; SetInputs plays the outside
 * world for ReadPortByte, and WritePortByte reports output changes to the hook. The driver calls
 * that return a result can be made to fail through failMask_, at start by the settings or later by
 * FailCall. The words and flags are atomic, so scan, output and test threads can share them, while
 * hookMutex_ guards the hook alone.
 */
#include "core/cards/SimCards.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/IoPoints.h"
#include "platform/Profile.h"

namespace taviro {

namespace {

// Device numbers: the cards first, the extra devices after them; the list
// shows the extras in front.
constexpr uint32_t kInputDevice = 0;
constexpr uint32_t kOutputDevice = 1;
constexpr uint32_t kFirstExtraDevice = 2;

void CopyName(CardDeviceEntry& entry, const char* name) {
  std::snprintf(entry.deviceName.data(), entry.deviceName.size(), "%s", name);
}

}  // namespace

SimCardConfig SimCardConfigFrom(const Profile& settings) {
  SimCardConfig config;
  config.inputCard = settings.GetInt(kHardwareSection, "SIM_INPUT_CARD", 1) != 0;
  config.outputCard = settings.GetInt(kHardwareSection, "SIM_OUTPUT_CARD", 1) != 0;
  // Clamped before the cast, since -1 would otherwise become over four billion devices.
  config.extraDevices =
      static_cast<uint32_t>(std::max(0, settings.GetInt(kHardwareSection, "SIM_EXTRA_DEVICES", 0)));
  config.failMask = static_cast<uint32_t>(settings.GetInt(kHardwareSection, "SIM_FAIL", 0));
  // The text already in config serves as the default when the key is missing.
  config.failText =
      settings.GetString(kHardwareSection, "SIM_FAIL_TEXT", config.failText, kCardErrorTextChars);
  return config;
}

SimCardBank::SimCardBank(SimCardConfig config)
    : config_(std::move(config)), failMask_(config_.failMask) {}

// Bit n of the mask belongs to the call with enum value n: a mask of 4 fails the call numbered 2.
bool SimCardBank::Fails(SimCardCall call) const {
  return (failMask_.load() >> static_cast<uint32_t>(call)) & 1u;
}

// Each call gets its own code from kFailCodeBase upwards, which is how GetErrorMessage recognises
// a simulated failure.
CardResult SimCardBank::FailCode(SimCardCall call) const {
  return kFailCodeBase + static_cast<CardResult>(call);
}

// Atomic bit operations leave the other calls' bits intact when several threads switch failures at
// once.
void SimCardBank::FailCall(SimCardCall call, bool fail) {
  const uint32_t bit = 1u << static_cast<uint32_t>(call);
  if (fail)
    failMask_.fetch_or(bit);
  else
    failMask_.fetch_and(~bit);
}

CardResult SimCardBank::GetDeviceCount(uint16_t& count) {
  if (Fails(SimCardCall::DeviceCount)) return FailCode(SimCardCall::DeviceCount);
  count = static_cast<uint16_t>(config_.extraDevices + (config_.inputCard ? 1 : 0) +
                                (config_.outputCard ? 1 : 0));
  return CARD_OK;
}

CardResult SimCardBank::GetDeviceList(std::span<CardDeviceEntry> entries, uint16_t wanted,
                                      uint16_t& returned) {
  returned = 0;
  if (Fails(SimCardCall::DeviceList)) return FailCode(SimCardCall::DeviceList);
  const size_t room = std::min<size_t>(wanted, entries.size());
  auto add = [&](uint32_t number, const char* name) {
    // Entries beyond the room are dropped silently. With 3 extras and room for 4, the list holds
    // devices 2, 3, 4 and 0, and the output card is left out.
    if (returned >= room) return;
    CardDeviceEntry& e = entries[returned++];
    e = CardDeviceEntry{};
    e.deviceNumber = number;
    e.subDevices = 1;
    CopyName(e, name);
  };
  for (uint32_t i = 0; i < config_.extraDevices; ++i) {
    char name[kCardNameChars];
    std::snprintf(name, sizeof name, "Simulated DAQ device %u", i + 1);
    add(kFirstExtraDevice + i, name);
  }
  if (config_.inputCard) add(kInputDevice, "Advantech PCI-1733 (simulated)");
  if (config_.outputCard) add(kOutputDevice, "Advantech PCI-1734 (simulated)");
  return CARD_OK;
}

CardResult SimCardBank::Open(uint32_t deviceNumber, CardHandle& handle) {
  handle = 0;
  if (Fails(SimCardCall::Open)) return FailCode(SimCardCall::Open);
  if (deviceNumber == kInputDevice && config_.inputCard) {
    inputOpen_.store(true);
    handle = kInputHandle;
  } else if (deviceNumber == kOutputDevice && config_.outputCard) {
    outputOpen_.store(true);
    handle = kOutputHandle;
  } else if (deviceNumber >= kFirstExtraDevice &&
             deviceNumber < kFirstExtraDevice + config_.extraDevices) {
    // Extras get handles after the output card's: device 3 opens as kOutputHandle + 2, so the
    // output calls refuse it.
    handle = kOutputHandle + 1 + (deviceNumber - kFirstExtraDevice);
  } else {
    return kNotOpen;
  }
  return CARD_OK;
}

CardResult SimCardBank::Close(CardHandle& handle) {
  // A simulated failure returns first, leaving the card open and the caller's handle unchanged.
  if (Fails(SimCardCall::Close)) return FailCode(SimCardCall::Close);
  if (handle == kInputHandle) inputOpen_.store(false);
  if (handle == kOutputHandle) {
    // Keeps the output word as it stood at closing; outputs_ itself is not reset, so a later Open
    // finds the same outputs.
    outputsAtClose_.store(outputs_.load());
    outputOpen_.store(false);
  }
  handle = 0;
  return CARD_OK;
}

void SimCardBank::GetErrorMessage(CardResult code, std::span<char, kCardErrorTextChars> text) {
  if (code >= kFailCodeBase)
    std::snprintf(text.data(), text.size(), "%s", config_.failText.c_str());
  else if (code == kNotOpen)
    std::snprintf(text.data(), text.size(), "simulated card: no such card open");
  else
    std::snprintf(text.data(), text.size(), "simulated card: error %d", code);
}

CardResult SimCardBank::ReadPortByte(CardHandle handle, uint16_t port, uint16_t& value) {
  // Counted before the checks, so refused and failed reads are included; WritePortByte counts only
  // the writes it accepts.
  portReads_.fetch_add(1, std::memory_order_relaxed);
  if (handle != kInputHandle || !inputOpen_.load() || port >= kPortCount) return kNotOpen;
  if (Fails(SimCardCall::ReadPort)) return FailCode(SimCardCall::ReadPort);
  // Port 2 with inputs 0x00050000 shifts right by 16 and yields 5.
  value = static_cast<uint16_t>((inputs_.load(std::memory_order_acquire) >> (8 * port)) & 0xFF);
  return CARD_OK;
}

CardResult SimCardBank::WritePortByte(CardHandle handle, uint16_t port, uint16_t mask,
                                      uint16_t state) {
  if (handle != kOutputHandle || !outputOpen_.load() || port >= kPortCount) return kNotOpen;
  if (Fails(SimCardCall::WritePort)) return FailCode(SimCardCall::WritePort);
  portWrites_.fetch_add(1, std::memory_order_relaxed);
  const uint32_t shift = 8u * port;
  const uint32_t bits = static_cast<uint32_t>(mask & 0xFF) << shift;
  // State bits outside the mask are dropped. Outputs 0x1234, port 1, mask 0x0F and state 0xFF give
  // bits 0x0F00 and a new word of 0x1F34.
  const uint32_t set = (static_cast<uint32_t>(state & 0xFF) << shift) & bits;
  uint32_t old = outputs_.load();
  // A failed exchange reloads old and the word is built again, so simultaneous writes to other
  // ports are not lost.
  while (!outputs_.compare_exchange_weak(old, (old & ~bits) | set)) {
  }
  const uint32_t now = (old & ~bits) | set;
  // After the loop old is the word this write replaced, so the hook hears of real changes only. It
  // runs under hookMutex_, so SetOutputHook cannot swap it during a call.
  if (now != old) {
    std::lock_guard lock(hookMutex_);
    if (hook_) hook_(now);
  }
  return CARD_OK;
}

CardResult SimCardBank::GetCurrentOutputByte(CardHandle handle, uint16_t port, uint16_t& value) {
  if (handle != kOutputHandle || !outputOpen_.load() || port >= kPortCount) return kNotOpen;
  if (Fails(SimCardCall::ReadBack)) return FailCode(SimCardCall::ReadBack);
  value = static_cast<uint16_t>((outputs_.load() >> (8 * port)) & 0xFF);
  return CARD_OK;
}

// Replaces all masked points in one step, so a reader never sees half of the change; points
// outside the mask keep their state.
void SimCardBank::SetInputs(uint32_t mask, uint32_t values) {
  uint32_t old = inputs_.load();
  while (!inputs_.compare_exchange_weak(old, (old & ~mask) | (values & mask),
                                        std::memory_order_acq_rel)) {
  }
}

void SimCardBank::SetInput(uint32_t point, bool on) {
  // Checked before the shift, because shifting a 32-bit value by 32 or more is undefined.
  if (point >= kPointCount) return;
  SetInputs(1u << point, on ? 1u << point : 0);
}

void SimCardBank::SetOutputHook(OutputHook hook) {
  std::lock_guard lock(hookMutex_);
  hook_ = std::move(hook);
}

}  // namespace taviro
