#pragma once
// What the machine worker needs from the console (the main view): its
// settings, the socket state word, the state of its buttons, the display of
// tubes and lamps, and the run notifications. The console implements it; tests
// implement it with a recorder. The console is also the machine worker's log
// owner: lines arrive through ILogSink::Log from any thread.

#include <array>
#include <cstdint>
#include <string_view>

#include "config/Settings.h"
#include "core/LogSink.h"

namespace taviro {

// Socket state: one word held by the console, read and written atomically
// without a lock. The final results are PASS, FAIL and TIMEOUT.
enum : uint32_t {
  SOCKET_PASS = 0x1,       // programmed and passed
  SOCKET_FAIL = 0x2,       // programming failed
  SOCKET_EMPTY = 0x4,      // no device in the socket: the supply may load one
  SOCKET_INSERTION = 0x8,  // programming under way
  SOCKET_LOADED = 0x10,    // a device sits closed in the socket, not yet programmed
  SOCKET_TIMEOUT = 0x20,   // programming took too long (counts as a failure)
};

class IMachineConsole : public ILogSink {
 public:
  // --- settings the console holds in memory; any thread --------------------
  virtual std::array<int32_t, TIMES_COUNT> GetTimes() const = 0;
  virtual uint32_t GetOptions() const = 0;  // the INTERFACE option word (INTERFACE_* bits)

  // --- socket state (SOCKET_*); any thread -----------------------------------
  virtual uint32_t GetSocketState() const = 0;
  // May update the display; called on the supply, outlet and console threads.
  virtual void SetSocketState(uint32_t state) = 0;

  // --- buttons ----------------------------------------------------------------
  // Press states; any thread.
  virtual bool IsEmergencyPressed() const = 0;
  virtual bool IsCycleEndPressed() const = 0;
  virtual bool IsTubeEndPressed() const = 0;
  // Console thread: the panel switches, queued there by the scan thread.
  virtual void PressStart() = 0;        // as the Start button
  virtual void PressEmergency() = 0;    // as the Emergency button
  virtual void ReleaseEmergency() = 0;  // back to the unpressed state

  // --- run notifications --------------------------------------------------------
  // A run has ended and the machine is ready again. Any thread: it comes from
  // the supply or outlet thread when they close a run.
  virtual void RunEnded() = 0;
  // The machine is initialised and homed. Console thread.
  virtual void MachineReady() = 0;

  // Console thread. A Yes/No question (question icon); true = Yes.
  virtual bool AskYesNo(std::string_view text, std::string_view caption) = 0;

  // --- display; any thread (each only updates a control and asks to repaint) ---
  virtual void SetTubeCount(uint32_t tube, uint32_t count) = 0;  // tube 1..5
  virtual void SetTubePresent(uint32_t tube, bool present) = 0;  // tube 1..5
  // lamps: bit 1 = LAMP 1, bit 0 = LAMP 3; mask: the bits that blink.
  virtual void SetLampMirror(uint32_t lamps, uint32_t mask) = 0;

  // The label printer's feed of the next label; outlet thread.
  virtual void LabelFeed() = 0;
};

}  // namespace taviro
