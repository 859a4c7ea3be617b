/*
 * Checks that a set event stays signalled through repeated waits until Reset, that WaitAny picks
 * the lowest signalled index, and that a Set wakes waiters on other threads.
 */
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <thread>

namespace taviro {
namespace {

TEST(Event, ManualResetStaysSignalledUntilReset) {
  Event e;
  EXPECT_FALSE(e.IsSet());
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  e.Reset();
  EXPECT_FALSE(e.Wait(0));
}

TEST(Event, WaitAnyReturnsLowestSignalledIndex) {
  Event a, b, c;
  Event* events[] = {&a, &b, &c};
  c.Set();
  b.Set();
  EXPECT_EQ(WaitAny(events), 1);
  b.Reset();
  EXPECT_EQ(WaitAny(events), 2);
  c.Reset();
  EXPECT_EQ(WaitAny(events, 5), kWaitTimeout);
}

TEST(Event, WaitAnyWakesOnSetFromAnotherThread) {
  Event a, b;
  Event* events[] = {&a, &b};
  // Set may come before or after WaitAny begins; a signal that stays set gives index 1 either way.
  std::thread setter([&] { b.Set(); });
  EXPECT_EQ(WaitAny(events), 1);
  setter.join();
}

TEST(Event, SeveralWaitersAllWake) {
  Event e;
  int woken[4] = {};
  std::thread waiters[4];
  for (int i = 0; i < 4; ++i) waiters[i] = std::thread([&, i] { woken[i] = e.Wait(10000); });
  e.Set();
  for (auto& t : waiters) t.join();
  for (int w : woken) EXPECT_EQ(w, 1);
}

}  // namespace
}  // namespace taviro
