#pragma once
// What the supply and outlet sequences ask of the machine. In the console it
// is the machine worker (CLinerHandlingMachine below forwards to CLiner);
// tests of the step engine give a small fake.
//
// Threads: called from the supply or outlet thread; every call is safe from
// any thread (the machine worker's operations are).

#include <cstdint>
#include <memory>

#include "config/Settings.h"
#include "core/LinerWorkers.h"
#include "platform/Event.h"
#include "platform/TimerService.h"

namespace taviro {

class CLiner;
class UiLoop;

class IHandlingMachine {
 public:
  virtual ~IHandlingMachine() = default;

  // Points: 1 = ON.
  virtual uint32_t GetInput(uint32_t point) const = 0;
  virtual void SetOutput(uint32_t point, bool on) = 0;
  virtual uint32_t ReadOutput(uint32_t point) = 0;

  // One-shot timer on event after ms: its id, 0 when it could not start.
  virtual TimerId Trigger(uint32_t ms, Event& event) = 0;
  virtual void KillTrigger(TimerId id) = 0;
  // Input watch (LEVEL_ON / LEVEL_OFF): entry index, or 100 when the table is full.
  virtual uint32_t SETINLET(uint32_t point, uint32_t level, Event& event) = 0;
  virtual void KILLINLET(uint32_t index) = 0;

  virtual uint32_t GetStatus() const = 0;  // STATUS_* flags
  virtual void SetStatus(uint32_t flags, bool on) = 0;
  virtual void AlarmStop(uint32_t code) = 0;
  virtual void QueueAlarm(bool raise) = 0;

  // The machine worker's copy of the times block; 0 or less: the setting's default applies.
  virtual int32_t GetTime(TimesIndex index) const = 0;
  virtual uint32_t GetOptions() const = 0;  // INTERFACE_* bits

  virtual uint32_t GetSocketState() const = 0;  // SOCKET_*
  virtual void SetSocketState(uint32_t state) = 0;

  virtual void OrderTransfer(uint32_t code) = 0;  // carriage position code; 0 withdraws
  virtual uint32_t ChooseTube(bool passed) const = 0;
  virtual int32_t TubeScore(uint32_t tube) const = 0;  // count, TUBE_FULL or TUBE_ABSENT
  virtual void IncTubeScore(uint32_t tube) = 0;

  virtual void LabelFeed() = 0;  // the label printer prints the next label
  // Queues a press of the console's Start button; returns at once.
  virtual void PostStart() = 0;
};

// The machine worker as the sequences see it. ui: the console loop the Start
// press is posted to.
std::unique_ptr<IHandlingMachine> MakeLinerHandlingMachine(CLiner& liner, UiLoop& ui);

// Fills the supply and outlet entries of the factory CLiner::Init makes its
// workers with: the console's CSupply and COutlet on that machine worker.
void AddHandlingWorkers(LinerWorkerFactory& factory, UiLoop& ui);

}  // namespace taviro
