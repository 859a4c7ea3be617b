/*
 * Tests one-shot and periodic timers against the real clock, with callbacks that arrive on another
 * thread than the test's. Small structs serve as the callback's context: their static function
 * counts ticks in an atomic and sets an event, on which the test waits for up to 10 s instead of
 * guessing a time. Once Cancel or the destructor has returned, a test can read the tick count,
 * sleep for several periods and expect the same count, since no callback may run after that point.
 */
#include "platform/TimerService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace taviro {
namespace {

using namespace std::chrono_literals;

// Counts ticks and signals once a wanted number has been reached.
struct Counter {
  std::atomic<int> ticks{0};
  // A plain int, so it must be set before the timer starts; from then on the callback reads it on
  // the service's thread.
  int wanted = 1;
  Event reached;

  static void Tick(void* context) {
    auto* self = static_cast<Counter*>(context);
    if (++self->ticks >= self->wanted) self->reached.Set();
  }
};

TEST(TimerService, OneShotFiresOnceThenItsIdIsDead) {
  TimerService service;
  Counter counter;
  Event event;
  const TimerId byCallback = service.StartOneShot(2, Counter::Tick, &counter);
  const TimerId byEvent = service.StartOneShot(2, event);
  ASSERT_NE(byCallback, 0u);
  ASSERT_NE(byEvent, 0u);
  EXPECT_TRUE(counter.reached.Wait(10000));
  EXPECT_TRUE(event.Wait(10000));

  // A later periodic timer that ticks a few times gives the one-shot the
  // chance to fire again if it were wrongly re-armed.
  Counter later;
  later.wanted = 5;
  const TimerId periodic = service.StartPeriodic(1, Counter::Tick, &later);
  EXPECT_TRUE(later.reached.Wait(10000));
  service.Cancel(periodic);
  EXPECT_EQ(counter.ticks, 1);
  // A one-shot that has fired gives up its id by itself, so Cancel finds nothing and returns
  // false.
  EXPECT_FALSE(service.Cancel(byCallback));
  EXPECT_FALSE(service.Cancel(byEvent));
}

TEST(TimerService, PeriodicTicksUntilCancelled) {
  TimerService service;
  Counter counter;
  counter.wanted = 5;
  const TimerId id = service.StartPeriodic(1, Counter::Tick, &counter);
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(counter.reached.Wait(10000));
  EXPECT_TRUE(service.Cancel(id));
  const int atCancel = counter.ticks;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(counter.ticks, atCancel);
  EXPECT_FALSE(service.Cancel(id));
}

// A callback that takes a while, so that Cancel often meets it running.
struct SlowCallback {
  std::atomic<bool> inside{false};
  std::atomic<int> ticks{0};
  Event ticked;

  static void Run(void* context) {
    auto* self = static_cast<SlowCallback*>(context);
    self->inside = true;
    std::this_thread::sleep_for(1ms);
    ++self->ticks;
    self->ticked.Set();
    // Cleared last, so a Cancel that returned in the middle of a callback would leave it true for
    // the check that follows.
    self->inside = false;
  }
};

TEST(TimerService, CancelFromAnotherThreadWaitsForARunningCallback) {
  TimerService service;
  for (int round = 0; round < 20; ++round) {
    // Lives for one round, so no callback of the cancelled timer may still be using it when the
    // round ends.
    SlowCallback slow;
    const TimerId id = service.StartPeriodic(1, SlowCallback::Run, &slow);
    ASSERT_TRUE(slow.ticked.Wait(10000));
    bool cancelled = false;
    std::thread canceller([&] { cancelled = service.Cancel(id); });
    canceller.join();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(slow.inside);
    const int atCancel = slow.ticks;
    std::this_thread::sleep_for(3ms);
    EXPECT_EQ(slow.ticks, atCancel);
  }
}

struct SelfCancelling {
  TimerService* service = nullptr;
  std::mutex idMutex;  // the callback may fire before Start has returned the id
  TimerId id = 0;
  std::atomic<TimerId> other{0};  // cancelled from inside the callback as well
  std::atomic<int> ticks{0};
  std::atomic<bool> cancelledSelf{false};
  std::atomic<bool> cancelledOther{false};
  Event done;

  static void Run(void* context) {
    auto* self = static_cast<SelfCancelling*>(context);
    ++self->ticks;
    std::lock_guard lock(self->idMutex);
    // Both cancels run on the service's own thread. The one for the timer whose callback this is
    // must not wait for the callback to end, as that would be waiting for itself.
    self->cancelledOther = self->service->Cancel(self->other);
    self->cancelledSelf = self->service->Cancel(self->id);
    self->done.Set();
  }
};

TEST(TimerService, CancelFromInsideTheCallbackDoesNotDeadlock) {
  TimerService service;
  Counter other;
  SelfCancelling self;
  self.service = &service;
  self.other = service.StartPeriodic(1000, Counter::Tick, &other);
  {
    // Held until the id is stored: the first tick, due after 1 ms, then waits at the mutex instead
    // of cancelling id 0. The lock ends with the block, before the wait for done, since the
    // callback cannot get that far while it is held.
    std::lock_guard lock(self.idMutex);
    self.id = service.StartPeriodic(1, SelfCancelling::Run, &self);
    ASSERT_NE(self.id, 0u);
  }
  ASSERT_TRUE(self.done.Wait(10000));
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(self.ticks, 1);
  EXPECT_TRUE(self.cancelledSelf);
  EXPECT_TRUE(self.cancelledOther);
  EXPECT_FALSE(service.Cancel(self.id));
}

TEST(TimerService, IdsAreNonZeroDistinctAndTheTableIsBounded) {
  TimerService service;
  Counter never;
  std::set<TimerId> seen;
  TimerId ids[TimerService::kMaxTimers];
  for (auto& id : ids) {
    // The longest period keeps the timers pending, so that the slots stay taken and none fires, as
    // the last check confirms.
    id = service.StartOneShot(TimerService::kMaxPeriodMs, Counter::Tick, &never);
    ASSERT_NE(id, 0u);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), TimerService::kMaxTimers);
  EXPECT_EQ(service.StartPeriodic(10, Counter::Tick, &never), 0u);

  // Freeing one slot makes room again; restarting it many times never hands
  // out an id seen before.
  ASSERT_TRUE(service.Cancel(ids[7]));
  for (int i = 0; i < 10000; ++i) {
    const TimerId id = service.StartOneShot(TimerService::kMaxPeriodMs, Counter::Tick, &never);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(seen.insert(id).second) << "reused id " << id;
    ASSERT_TRUE(service.Cancel(id));
  }
  // The old id must stay dead even after its slot has been used 10000 times over.
  EXPECT_FALSE(service.Cancel(ids[7]));
  EXPECT_FALSE(service.Cancel(0));
  EXPECT_EQ(never.ticks, 0);
}

TEST(TimerService, TimesOutsideTheRangeAreRefused) {
  TimerService service;
  Counter counter;
  uint32_t minMs = 0, maxMs = 0;
  ASSERT_TRUE(service.GetPeriodRange(minMs, maxMs));
  EXPECT_EQ(minMs, TimerService::kMinPeriodMs);
  EXPECT_EQ(maxMs, TimerService::kMaxPeriodMs);

  EXPECT_EQ(service.StartPeriodic(0, Counter::Tick, &counter), 0u);
  EXPECT_EQ(service.StartPeriodic(maxMs + 1, Counter::Tick, &counter), 0u);
  EXPECT_EQ(service.StartOneShot(maxMs + 1, Counter::Tick, &counter), 0u);
  EXPECT_EQ(service.StartPeriodic(10, nullptr, nullptr), 0u);
  const TimerId longest = service.StartPeriodic(maxMs, Counter::Tick, &counter);
  EXPECT_NE(longest, 0u);
  EXPECT_TRUE(service.Cancel(longest));

  // A one-shot of 0 ms fires as soon as it can.
  EXPECT_NE(service.StartOneShot(0, Counter::Tick, &counter), 0u);
  EXPECT_TRUE(counter.reached.Wait(10000));
}

// The first tick's callback holds the service thread for several periods:
// the ticks due meanwhile are counted as missed instead of fired in a burst.
struct StallOnce {
  std::atomic<int> ticks{0};
  Event second;

  static void Run(void* context) {
    auto* self = static_cast<StallOnce*>(context);
    // With a 1 ms period, some 10 ticks fall due during the sleep. The check for at least 8 missed
    // ones leaves room for where the sleep begins and ends within a period.
    if (++self->ticks == 1) std::this_thread::sleep_for(10ms);
    if (self->ticks == 2) self->second.Set();
  }
};

TEST(TimerService, LateTicksAreSkippedAndCounted) {
  TimerService service;
  StallOnce stall;
  const TimerId id = service.StartPeriodic(1, StallOnce::Run, &stall);
  ASSERT_TRUE(stall.second.Wait(10000));
  service.Cancel(id);
  EXPECT_GE(service.MissedTicks(), 8u);
}

TEST(TimerService, InstanceIsOneServiceThatWorks) {
  TimerService& service = TimerService::Instance();
  EXPECT_EQ(&service, &TimerService::Instance());
  Event event;
  ASSERT_NE(service.StartOneShot(1, event), 0u);
  EXPECT_TRUE(event.Wait(10000));
}

TEST(TimerService, DestroyingTheServiceStopsLiveTimers) {
  // Declared outside the block so that it outlives the service: a tick after destruction would
  // show in the count.
  Counter counter;
  counter.wanted = 3;
  {
    TimerService service;
    service.StartPeriodic(1, Counter::Tick, &counter);
    // Still pending when the service is destroyed, so the destructor has to drop a waiting timer
    // as well as a ticking one.
    service.StartOneShot(TimerService::kMaxPeriodMs, Counter::Tick, &counter);
    ASSERT_TRUE(counter.reached.Wait(10000));
  }
  const int atEnd = counter.ticks;
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(counter.ticks, atEnd);
}

}  // namespace
}  // namespace taviro
