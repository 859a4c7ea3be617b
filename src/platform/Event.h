#pragma once
// Manual-reset events and the wait on several of them: the only way a worker
// thread is woken. An event stays signalled until someone resets it.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>

namespace taviro {

inline constexpr int32_t kInfinite = -1;     // time-out value: wait without limit
inline constexpr int kWaitTimeout = -1;      // WaitAny result when the time-out elapsed

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();           // any thread; never allocates, safe from timer callbacks
  void Reset();
  bool IsSet() const;
  // true when signalled, false after timeoutMs (kInfinite: no limit).
  bool Wait(int32_t timeoutMs = kInfinite);

 private:
  friend int WaitAny(std::span<Event* const> events, int32_t timeoutMs);
  struct Waiter;
  static constexpr size_t kMaxWaiters = 8;  // threads waiting on one event at once

  mutable std::mutex mutex_;
  bool signalled_ = false;
  std::array<Waiter*, kMaxWaiters> waiters_{};
};

// Waits until any of the events is signalled and returns the lowest signalled
// index, or kWaitTimeout. Does not reset anything.
int WaitAny(std::span<Event* const> events, int32_t timeoutMs = kInfinite);

}  // namespace taviro
