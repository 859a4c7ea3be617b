/*
 * Runs CWorker's thread through start, event handling, logging and shutdown, using a small
 * subclass that records the events it handles. Tests signal events by index, wait until the worker
 * has recorded them and then compare the order. A gate inside event 1 keeps the thread busy while
 * further events are signalled, which makes the order predictable. Log lines are caught by a sink
 * that stands in for the console, and trace lines by a global hook.
 */
#include "core/Worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Trace.h"
#include "platform/UiLoop.h"

namespace taviro {
namespace {

// Collects what reaches a log sink, as the console would.
class RecordingSink : public ILogSink {
 public:
  // Copies the text, since a string_view doesn't keep the caller's buffer alive. The lock is
  // needed because workers may log from their own threads while the test reads.
  void Log(std::string_view text, int32_t level) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(std::string(text), level);
  }
  std::vector<std::pair<std::string, int32_t>> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, int32_t>> lines_;
};

// The hook is global and the destructor clears it, so only one capture may exist at a time.
class TraceCapture {
 public:
  TraceCapture() { SetTraceHookForTest(&TraceCapture::Hook, this); }
  ~TraceCapture() { SetTraceHookForTest(nullptr, nullptr); }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // Static because the hook is a plain function pointer; the object comes back through the context
  // argument given at registration.
  static void Hook(const char* line, void* context) {
    auto* self = static_cast<TraceCapture*>(context);
    std::lock_guard lock(self->mutex_);
    self->lines_.emplace_back(line);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

constexpr CWorker::Lines kLinerLines{
    "Liner allocate with %x\r\n",
    "==== Liner Takeoff with H:%x, P:%x ====\r\n",
    "\u25CE\u25CE\u25CE LINER : shutdown! \u25CE\u25CE\u25CE\r\n",
};

// Records the events it handles. Event 1 can be held at a gate so that the
// test decides what is signalled before the thread waits again.
class TestWorker : public CWorker {
 public:
  explicit TestWorker(ILogSink* owner, UiLoop* ui = nullptr, int events = 4)
      : CWorker(owner, events, kLinerLines, ui) {}
  // The thread calls OnEvent, which uses members of this class. It must have ended before they are
  // destroyed, and the base destructor would run too late for that.
  ~TestWorker() override { Shutdown(); }

  std::vector<int> Handled() const {
    std::lock_guard lock(mutex_);
    return handled_;
  }
  // Call while the thread is idle.
  void HoldFirstEvent() {
    // Both events are reset before hold_ is set, so a Release left over from an earlier use can't
    // let the thread straight through.
    held_.Reset();
    gate_.Reset();
    hold_ = true;
  }
  void WaitUntilHeld() { held_.Wait(); }
  void Release() { gate_.Set(); }

  // Not guarded by a lock, so change it only while the thread is idle.
  std::function<void(int)> onEvent;  // extra work per event, on the thread
  bool takeoffResult = true;

 protected:
  void OnEvent(int index) override {
    if (index == 1 && hold_) {
      held_.Set();
      gate_.Wait();
    }
    if (onEvent) onEvent(index);
    // Recorded after the extra work, so once WaitHandled returns true, onEvent has finished for
    // those events.
    std::lock_guard lock(mutex_);
    handled_.push_back(index);
  }
  bool OnTakeoff() override { return takeoffResult; }

 public:
  // Waits until count events were handled.
  bool WaitHandled(size_t count) {
    // Gives up after 2000 rounds of 1 ms, so a lost event fails the test instead of hanging it.
    for (int i = 0; i < 2000; ++i) {
      if (Handled().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> handled_;
  std::atomic<bool> hold_{false};
  Event held_, gate_;
};

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

TEST(Worker, LifecycleWritesItsLinesAndCanStartAgain) {
  RecordingSink console;
  TraceCapture trace;
  TestWorker worker(&console);
  worker.Shutdown();  // never started: nothing happens
  EXPECT_FALSE(worker.IsRunning());

  ASSERT_TRUE(worker.Takeoff());
  // Kept for the comparison below, because the handle reads 0 after Shutdown.
  const uint32_t handle = worker.ThreadHandle();
  EXPECT_NE(handle, 0u);
  EXPECT_TRUE(worker.IsRunning());
  worker.Shutdown();
  worker.Shutdown();  // twice is fine
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_EQ(worker.ThreadHandle(), 0u);

  ASSERT_TRUE(worker.Takeoff());
  worker.GetEvent(2).Set();
  EXPECT_TRUE(worker.WaitHandled(1));
  worker.Shutdown();

  const auto lines = console.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].first, "Liner allocate with " + Hex(handle) + "\r\n");
  EXPECT_EQ(lines[0].second, LOG_INFO);
  const auto traces = trace.Lines();
  // Two runs with a start and a shutdown line each; the Shutdown calls on a stopped worker add
  // none.
  ASSERT_EQ(traces.size(), 4u);
  // rfind with position 0 matches only at the beginning, which leaves the P value, unknown to the
  // test, unchecked.
  EXPECT_EQ(traces[0].rfind("==== Liner Takeoff with H:" + Hex(handle) + ", P:", 0), 0u);
  EXPECT_EQ(traces[1], "\u25CE\u25CE\u25CE LINER : shutdown! \u25CE\u25CE\u25CE\r\n");
}

TEST(Worker, SecondTakeoffIsRefusedAndTheRunningThreadLosesNothing) {
  RecordingSink console;
  TestWorker worker(&console);
  worker.HoldFirstEvent();
  ASSERT_TRUE(worker.Takeoff());
  const uint32_t handle = worker.ThreadHandle();
  worker.GetEvent(1).Set();
  worker.WaitUntilHeld();
  worker.GetEvent(3).Set();  // pending while the thread is busy

  // The refusal must come before any event is reset, or the pending event 3 would be lost.
  EXPECT_FALSE(worker.Takeoff());
  EXPECT_EQ(worker.ThreadHandle(), handle);
  worker.Release();
  ASSERT_TRUE(worker.WaitHandled(2));
  EXPECT_EQ(worker.Handled(), (std::vector<int>{1, 3}));
  EXPECT_EQ(console.Lines().size(), 1u);  // only the first start line
}

TEST(Worker, HandlesTheLowestSignalledEventFirstAndEndsBeforeTheRest) {
  RecordingSink console;
  TestWorker worker(&console);
  worker.HoldFirstEvent();
  ASSERT_TRUE(worker.Takeoff());
  worker.GetEvent(1).Set();
  worker.WaitUntilHeld();
  worker.GetEvent(3).Set();
  // Signalled after event 3 but handled before it: the index decides, not the order of signalling.
  worker.GetEvent(2).Set();
  worker.Release();
  ASSERT_TRUE(worker.WaitHandled(3));
  EXPECT_EQ(worker.Handled(), (std::vector<int>{1, 2, 3}));

  worker.HoldFirstEvent();
  worker.GetEvent(1).Set();
  worker.WaitUntilHeld();
  worker.GetEvent(2).Set();
  worker.GetEvent(CWorker::kEventEnd).Set();
  // Must come before Shutdown, which waits for the thread and would never return while the gate is
  // closed.
  worker.Release();
  worker.Shutdown();
  // The end event wins over event 2, which was signalled first and stays unhandled.
  EXPECT_EQ(worker.Handled(), (std::vector<int>{1, 2, 3, 1}));
}

TEST(Worker, FailedExtraStartStepFailsTakeoffButTheThreadRuns) {
  RecordingSink console;
  TestWorker worker(&console);
  worker.takeoffResult = false;
  // A false result doesn't mean the worker is stopped: the thread is already running and still
  // needs a Shutdown, here done by the destructor.
  EXPECT_FALSE(worker.Takeoff());
  EXPECT_TRUE(worker.IsRunning());
  worker.GetEvent(1).Set();
  EXPECT_TRUE(worker.WaitHandled(1));
}

TEST(Worker, ShutdownOnItsOwnThreadIsRefused) {
  RecordingSink console;
  TestWorker worker(&console);
  // Runs on the worker's own thread, where waiting for that thread to end would never finish.
  worker.onEvent = [&](int) { worker.Shutdown(); };
  ASSERT_TRUE(worker.Takeoff());
  worker.GetEvent(1).Set();
  ASSERT_TRUE(worker.WaitHandled(1));
  worker.GetEvent(2).Set();  // still alive
  ASSERT_TRUE(worker.WaitHandled(2));
  // The thread is idle after the second event, so the handler can be replaced without a lock.
  worker.onEvent = nullptr;
  worker.Shutdown();
  EXPECT_FALSE(worker.IsRunning());
}

TEST(Worker, LogLinesGoToTheFirstShownMonitorUpTheOwnerChain) {
  RecordingSink console;
  TestWorker liner(&console);
  // The chain is supply, liner, console. With no monitor shown a line goes all the way up; showing
  // the liner's and then the supply's monitor stops it one step earlier each time.
  TestWorker supply(&liner);

  supply.Log("to the console\r\n", LOG_FAILURE);
  liner.Monitor().Show();
  supply.LogAlarm("to the liner's monitor\r\n");
  supply.Monitor().Show();
  supply.LogInfo("to the supply's monitor\r\n");

  // Still one line: a shown monitor takes the line instead of copying it.
  ASSERT_EQ(console.Lines().size(), 1u);
  EXPECT_EQ(console.Lines()[0],
            std::make_pair(std::string("to the console\r\n"), int32_t{LOG_FAILURE}));
  const auto linerRuns = liner.Monitor().Pane().TakeSnapshot().runs;
  ASSERT_EQ(linerRuns.size(), 1u);
  EXPECT_EQ(linerRuns[0].text, "to the liner's monitor\r\n");
  EXPECT_EQ(linerRuns[0].style, (LogStyle{CRichViewInform::kDefaultColour, false}));
  EXPECT_EQ(supply.Monitor().Pane().Text(), "to the supply's monitor\r\n");

  supply.Monitor().Clear();
  EXPECT_EQ(supply.Monitor().Pane().Text(), "");
  EXPECT_EQ(liner.Monitor().Pane().Text(), "to the liner's monitor\r\n");
}

TEST(Worker, ShutdownOnTheLoopThreadServesTheWorkersSend) {
  RecordingSink console;
  HeadlessUiLoop loop;
  TestWorker worker(&console, &loop);
  std::atomic<bool> sent{false};
  Event sending;
  worker.onEvent = [&](int) {
    // Signalled just before the Send, so the loop thread enters Shutdown while the worker is about
    // to send or already waiting in it.
    sending.Set();
    loop.Send([&] { sent = true; });
  };
  ASSERT_TRUE(worker.Takeoff());
  worker.GetEvent(1).Set();
  sending.Wait();
  worker.Shutdown();  // would wait forever if it did not serve the Send
  EXPECT_TRUE(sent.load());
  EXPECT_FALSE(worker.IsRunning());
}

}  // namespace
}  // namespace taviro
