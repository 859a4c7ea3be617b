#pragma once
// Millisecond timers on one service thread, the counterpart of the machine's
// multimedia timers. A callback runs on the service thread and must only do
// something short: set an event (the usual case) or send one request. While it
// runs every other timer waits, and since Cancel waits for a running callback,
// a callback must never wait for a thread that may cancel its timer.
//
// Periodic timers keep absolute deadlines (clock_nanosleep TIMER_ABSTIME on the
// monotonic clock): a late tick does not shift the following ones, and ticks
// that could not be delivered in time are counted as missed. Starting,
// firing and cancelling allocate nothing; the number of timers alive at once is
// bounded by kMaxTimers.

#include <atomic>
#include <cstdint>

#include "platform/Event.h"

namespace taviro {

using TimerId = uint32_t;  // 0 = no timer; ids are never 0 and not reused soon

class TimerService {
 public:
  using Callback = void (*)(void* context);
  static constexpr uint32_t kMaxTimers = 256;
  static constexpr uint32_t kMinPeriodMs = 1;
  static constexpr uint32_t kMaxPeriodMs = 1'000'000;

  TimerService();
  ~TimerService();  // cancels every timer and ends the service thread
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;

  // The process-wide service the console uses; never destroyed.
  static TimerService& Instance();

  // The period range the service supports (ms); false when it is unavailable.
  bool GetPeriodRange(uint32_t& minMs, uint32_t& maxMs) const;

  // Any thread. Every Start returns 0 when all kMaxTimers slots are taken or
  // the time is outside [kMinPeriodMs, kMaxPeriodMs]; a callback must not be
  // null. The Event forms set the event when the timer fires (and reset
  // nothing); the event, like a context, must outlive the timer.
  // Periodic: first tick after periodMs, then every periodMs.
  TimerId StartPeriodic(uint32_t periodMs, Event& event);
  TimerId StartPeriodic(uint32_t periodMs, Callback callback, void* context);
  // One-shot: fires once after delayMs, then the id is dead. A delay of 0 means
  // "as soon as the service can" and is taken as kMinPeriodMs.
  TimerId StartOneShot(uint32_t delayMs, Event& event);
  TimerId StartOneShot(uint32_t delayMs, Callback callback, void* context);
  // Any thread. After Cancel returns the callback is not running and will not
  // run again (unless Cancel is called from that very callback). false when the
  // id names no live timer (a one-shot that already fired, 0, unknown); a
  // one-shot callback that is still running is waited for all the same.
  bool Cancel(TimerId id);

  // Ticks of periodic timers that were skipped because the service thread was
  // late by a whole period or more, summed over all timers since start.
  uint64_t MissedTicks() const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace taviro
