/*
 * Checks how HeadlessUiLoop shares work between the thread that runs it and other threads. The
 * test's own thread is the loop thread and drives the loop with RunUntil, RunFor, Run or
 * WaitAnyServing. Work comes in through Send, which blocks its caller until served, through Post,
 * which queues, and through timers keyed by owner and id. Closures and predicates run on the loop
 * thread, so variables touched only by them need no lock. Workers are joined before the locals
 * they capture go away.
 */
#include "platform/UiLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace taviro {
namespace {

constexpr int32_t kLongMs = 10000;  // "eventually": only reached when something is broken

TEST(HeadlessUiLoop, SendFromAWorkerTheLoopWaitsForIsServed) {
  HeadlessUiLoop loop;
  Event workerDone;
  bool ranOnLoopThread = false;
  std::thread worker([&] {
    loop.Send([&] { ranOnLoopThread = loop.IsLoopThread(); });
    workerDone.Set();
  });
  Event* const events[] = {&workerDone};
  // The worker sets its event only after Send returns, so a wait that did not serve sends would
  // leave both threads stuck until the time-out.
  EXPECT_EQ(loop.WaitAnyServing(events, kLongMs), 0);
  worker.join();
  EXPECT_TRUE(ranOnLoopThread);
}

TEST(HeadlessUiLoop, WaitAnyServingRunsNoPostsOrTimersAndReportsTheLowestIndex) {
  HeadlessUiLoop loop;
  bool posted = false, ticked = false;
  loop.Post([&] { posted = true; });
  loop.SetTimer(&loop, 1, 1, [&](uint32_t) { ticked = true; });
  Event a, b, c;
  Event* const events[] = {&a, &b, &c};
  // The post is queued and the 1 ms timer falls due well within these 20 ms, yet neither may run
  // until RunUntil below.
  EXPECT_EQ(loop.WaitAnyServing(events, 20), kWaitTimeout);
  // c is set before b, so the answer 1 shows that position in the array decides, not the order of
  // setting.
  c.Set();
  b.Set();
  EXPECT_EQ(loop.WaitAnyServing(events, 0), 1);
  EXPECT_FALSE(posted);
  EXPECT_FALSE(ticked);
  EXPECT_TRUE(loop.RunUntil([&] { return posted && ticked; }, kLongMs));
  loop.KillTimer(&loop, 1);

  // Off the loop thread it is a plain wait.
  int index = kWaitTimeout;
  // b is still set after the wait above, so the result is 1 again; a wait that used b up would
  // give 2 here.
  std::thread other([&] { index = loop.WaitAnyServing(events, kLongMs); });
  other.join();
  EXPECT_EQ(index, 1);
}

TEST(HeadlessUiLoop, SendOnTheLoopThreadRunsAtOnce) {
  HeadlessUiLoop loop;
  bool ran = false;
  loop.Send([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(HeadlessUiLoop, SendWaitsUntilTheLoopRuns) {
  HeadlessUiLoop loop;
  std::atomic<bool> sent{false};
  std::thread worker([&] {
    loop.Send([] {});
    sent = true;
  });
  // Gives the worker time to reach Send. A slow worker cannot fail the check, as sent is then
  // still false.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(sent);
  EXPECT_TRUE(loop.RunUntil([&] { return sent.load(); }, kLongMs));
  worker.join();
}

TEST(HeadlessUiLoop, PostsRunInOrderOnTheLoopThread) {
  HeadlessUiLoop loop;
  std::vector<int> order;
  bool allOnLoopThread = true;
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i)
      loop.Post([&, i] {
        order.push_back(i);
        allOnLoopThread = allOnLoopThread && loop.IsLoopThread();
      });
  });
  EXPECT_TRUE(loop.RunUntil([&] { return order.size() == 100; }, kLongMs));
  worker.join();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(order[i], i);
  EXPECT_TRUE(allOnLoopThread);
}

TEST(HeadlessUiLoop, TimersFireInOrderWithTheirIdsUntilKilled) {
  HeadlessUiLoop loop;
  std::vector<uint32_t> fired;
  int owner1 = 0, owner2 = 0;
  auto record = [&](uint32_t id) { fired.push_back(id); };
  loop.SetTimer(&owner1, 7, 10, [&](uint32_t id) {
    record(id);
    // Kills the timer from inside its own callback, which must not upset the loop.
    if (std::count(fired.begin(), fired.end(), 7u) == 3) loop.KillTimer(&owner1, 7);
  });
  loop.SetTimer(&owner1, 8, 25, record);
  // Records 99 instead of its id, so its ticks can be told from those of owner1's timer 7.
  loop.SetTimer(&owner2, 7, 40, [&](uint32_t) { record(99); });

  EXPECT_TRUE(loop.RunUntil(
      [&] {
        return std::count(fired.begin(), fired.end(), 7u) == 3 &&
               std::count(fired.begin(), fired.end(), 8u) >= 2;
      },
      kLongMs));
  loop.KillTimer(&owner1, 8);
  loop.KillTimer(&owner2, 7);
  const size_t atKill = fired.size();
  // 60 ms is longer than each of the three periods, so a timer that survived would tick again.
  loop.RunFor(60);
  EXPECT_EQ(fired.size(), atKill);

  // First ticks come in the order of their periods; the timer that killed
  // itself ticked exactly three times; same id, other owner, is its own timer.
  ASSERT_GE(fired.size(), 3u);
  EXPECT_EQ(fired[0], 7u);
  EXPECT_EQ(std::count(fired.begin(), fired.end(), 7u), 3);
  const auto first8 = std::find(fired.begin(), fired.end(), 8u);
  const auto first99 = std::find(fired.begin(), fired.end(), 99u);
  if (first99 != fired.end()) {
    EXPECT_LT(first8, first99);
  }
}

TEST(HeadlessUiLoop, SettingATimerAgainReplacesIt) {
  HeadlessUiLoop loop;
  int first = 0, second = 0;
  loop.SetTimer(&loop, 1, 5, [&](uint32_t) { ++first; });
  loop.SetTimer(&loop, 1, 5, [&](uint32_t) { ++second; });
  EXPECT_TRUE(loop.RunUntil([&] { return second == 3; }, kLongMs));
  EXPECT_EQ(first, 0);
}

TEST(HeadlessUiLoop, KillTimerFromAnotherThread) {
  HeadlessUiLoop loop;
  std::atomic<int> ticks{0};
  loop.SetTimer(&loop, 1, 1, [&](uint32_t) { ++ticks; });
  EXPECT_TRUE(loop.RunUntil([&] { return ticks >= 2; }, kLongMs));
  std::thread([&] { loop.KillTimer(&loop, 1); }).join();
  const int atKill = ticks;
  loop.RunFor(20);
  EXPECT_EQ(ticks, atKill);
}

TEST(HeadlessUiLoop, RunUntilReportsTheTimeOut) {
  HeadlessUiLoop loop;
  EXPECT_FALSE(loop.RunUntil([] { return false; }, 20));
  // With no time allowed at all, a predicate that already holds still wins over the time-out.
  EXPECT_TRUE(loop.RunUntil([] { return true; }, 0));
}

TEST(HeadlessUiLoop, QuitEndsRunFromAnyThread) {
  HeadlessUiLoop loop;
  bool served = false;
  std::thread worker([&] {
    loop.Send([&] { served = true; });
    // Runs only once the Send has been served, so Run cannot end before served is set.
    loop.Quit();
  });
  loop.Run();
  worker.join();
  EXPECT_TRUE(served);

  // A Quit that comes before Run is not lost.
  loop.Quit();
  loop.Run();
}

}  // namespace
}  // namespace taviro
