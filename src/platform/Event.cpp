/*
 * Each waiting thread enters a Waiter from its own stack in a slot of every event it waits on,
 * then alternates between scanning the events and sleeping on its condition variable. Set() raises
 * the flag and wakes the registered waiters. Locks nest in one order, event before waiter.
 */
#include "platform/Event.h"

#include <cassert>
#include <chrono>

namespace taviro {

struct Event::Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool woken = false;
};

void Event::Set() {
  std::lock_guard lock(mutex_);
  signalled_ = true;
  for (Waiter* w : waiters_) {
    if (w == nullptr) continue;
    std::lock_guard wl(w->mutex);
    w->woken = true;
    w->cv.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

bool Event::IsSet() const {
  std::lock_guard lock(mutex_);
  return signalled_;
}

bool Event::Wait(int32_t timeoutMs) {
  Event* self = this;
  return WaitAny(std::span<Event* const>(&self, 1), timeoutMs) == 0;
}

namespace {
int LowestSignalled(std::span<Event* const> events) {
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i]->IsSet()) return static_cast<int>(i);
  return kWaitTimeout;
}
}  // namespace

int WaitAny(std::span<Event* const> events, int32_t timeoutMs) {
  Event::Waiter waiter;
  // Register with every event first; a Set() after registration wakes us, a
  // Set() before it is seen by the scan below.
  for (Event* e : events) {
    std::lock_guard lock(e->mutex_);
    bool placed = false;
    for (auto& slot : e->waiters_) {
      if (slot == nullptr) {
        slot = &waiter;
        placed = true;
        break;
      }
    }
    assert(placed && "too many threads waiting on one event");
    (void)placed;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int index = kWaitTimeout;
  for (;;) {
    {
      // Cleared before the scan, so a Set() that lands after it leaves woken true and the wait
      // returns at once; clearing later would lose that wake-up.
      std::lock_guard wl(waiter.mutex);
      waiter.woken = false;
    }
    index = LowestSignalled(events);
    if (index != kWaitTimeout) break;
    std::unique_lock wl(waiter.mutex);
    if (timeoutMs == kInfinite) {
      waiter.cv.wait(wl, [&] { return waiter.woken; });
    } else if (!waiter.cv.wait_until(wl, deadline, [&] { return waiter.woken; })) {
      // Scanning locks the events, and Set() holds an event while it locks the waiter, so keeping
      // this lock could deadlock.
      wl.unlock();
      index = LowestSignalled(events);
      break;
    }
  }

  // The waiter dies with this call, so every slot must let go of it first.
  for (Event* e : events) {
    std::lock_guard lock(e->mutex_);
    for (auto& slot : e->waiters_)
      if (slot == &waiter) slot = nullptr;
  }
  return index;
}

}  // namespace taviro
