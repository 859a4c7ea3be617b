#pragma once
// Simulated I/O cards: an in-process PCI-1733 (32 inputs) and PCI-1734 (32
// outputs) behind the card driver interface. The handler twin drives the
// inputs from the outputs; tests use the bank directly.
//
// The bank can be configured to lack either card, to list extra devices in
// front of the cards (so the machine's 4-entry device search can miss one),
// and to fail any call with an error code whose message is a configurable
// text. Faults can also be switched at run time.
//
// Threads: every call is safe from any thread. Inputs and outputs are single
// 32-bit words (bit n = point n) read and written atomically.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/cards/CardDriver.h"

namespace taviro {

// The calls a fault can be injected into.
enum class SimCardCall : uint32_t {
  DeviceCount,
  DeviceList,
  Open,
  Close,
  ReadPort,
  WritePort,
  ReadBack,  // GetCurrentOutputByte
};

struct SimCardConfig {
  bool inputCard = true;      // list a PCI-1733
  bool outputCard = true;     // list a PCI-1734
  uint32_t extraDevices = 0;  // other devices, listed before the two cards
  uint32_t failMask = 0;      // bit n set: calls of SimCardCall n fail
  std::string failText = "simulated card failure";
};

// [HARDWARE] keys read by SimCardConfigFrom (all optional):
//   SIM_INPUT_CARD=0|1  SIM_OUTPUT_CARD=0|1  SIM_EXTRA_DEVICES=n
//   SIM_FAIL=<decimal fail mask>  SIM_FAIL_TEXT=<error text>
SimCardConfig SimCardConfigFrom(const Profile& settings);

class SimCardBank final : public ICardDriver {
 public:
  // Handles the bank hands out; extra devices get 3, 4, ...
  static constexpr CardHandle kInputHandle = 1;
  static constexpr CardHandle kOutputHandle = 2;
  // Error codes: kFailCodeBase + the SimCardCall that failed.
  static constexpr CardResult kFailCodeBase = 1000;
  static constexpr CardResult kNotOpen = 999;  // call on a card that is not open

  explicit SimCardBank(SimCardConfig config = {});

  // --- the driver calls ----------------------------------------------------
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

  // --- the machine side, for the twin and tests ------------------------------
  // The 32 input lines (bit n = input n ON). SetInputs changes the bits in mask.
  void SetInputs(uint32_t mask, uint32_t values);
  void SetInput(uint32_t point, bool on);
  uint32_t Inputs() const { return inputs_.load(std::memory_order_acquire); }
  // The 32 output lines as the output card drives them.
  uint32_t Outputs() const { return outputs_.load(std::memory_order_acquire); }

  // Called after every write that changed the outputs, with the new output
  // word, on the writing thread while the machine holds its output lock: the
  // hook may set inputs or wake a thread, never call the machine worker.
  using OutputHook = std::function<void(uint32_t outputs)>;
  void SetOutputHook(OutputHook hook);

  // Faults switched at run time (bit n = SimCardCall n), and their text.
  void SetFailMask(uint32_t mask) { failMask_.store(mask); }
  void FailCall(SimCardCall call, bool fail);

  bool InputCardOpen() const { return inputOpen_.load(); }
  bool OutputCardOpen() const { return outputOpen_.load(); }
  // The output word at the moment the output card was last closed (all ones
  // before the first close): shows whether outputs were off before closing.
  uint32_t OutputsAtClose() const { return outputsAtClose_.load(); }
  uint64_t PortReads() const { return portReads_.load(std::memory_order_relaxed); }
  uint64_t PortWrites() const { return portWrites_.load(std::memory_order_relaxed); }

 private:
  bool Fails(SimCardCall call) const;
  CardResult FailCode(SimCardCall call) const;

  const SimCardConfig config_;
  std::atomic<uint32_t> failMask_;
  std::atomic<uint32_t> inputs_{0};
  std::atomic<uint32_t> outputs_{0};
  std::atomic<bool> inputOpen_{false};
  std::atomic<bool> outputOpen_{false};
  std::atomic<uint32_t> outputsAtClose_{0xFFFFFFFFu};
  std::atomic<uint64_t> portReads_{0};
  std::atomic<uint64_t> portWrites_{0};
  std::mutex hookMutex_;
  OutputHook hook_;
};

}  // namespace taviro
