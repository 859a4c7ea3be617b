// The step engine on the test's own thread with a scripted machine: timers
// and watches fire only when the test sets their events.
#include "handling/StepEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/Liner.h"
#include "handling/Supply.h"

namespace taviro {
namespace {

// Nothing here runs by itself: Trigger and SETINLET note the event they are given, and the test
// sets that event to play an expired timer or a changed input. Just the latest timer and watch are
// kept, so an earlier event cannot be fired through these fields.
class ScriptedMachine final : public IHandlingMachine {
 public:
  uint32_t GetInput(uint32_t point) const override { return inputs[point]; }
  void SetOutput(uint32_t, bool) override {}
  uint32_t ReadOutput(uint32_t) override { return 0; }
  TimerId Trigger(uint32_t ms, Event& event) override {
    if (timersFail) return 0;
    lastTriggerMs = ms;
    timerEvent = &event;
    // Ids count up from 1, as 0 stands for a timer that could not start; the last id is thus also
    // the number of timers started, which the tests compare.
    return ++timers;
  }
  void KillTrigger(TimerId) override { ++killed; }
  uint32_t SETINLET(uint32_t point, uint32_t level, Event& event) override {
    watchPoint = point;
    watchLevel = level;
    watchEvent = &event;
    return 7;
  }
  void KILLINLET(uint32_t index) override { removed.push_back(index); }
  uint32_t GetStatus() const override { return status; }
  void SetStatus(uint32_t flags, bool on) override {
    status = on ? status | flags : status & ~flags;
  }
  void AlarmStop(uint32_t) override {}
  void QueueAlarm(bool) override {}
  int32_t GetTime(TimesIndex i) const override { return times[i]; }
  uint32_t GetOptions() const override { return 0; }
  uint32_t GetSocketState() const override { return 0; }
  void SetSocketState(uint32_t) override {}
  void OrderTransfer(uint32_t) override {}
  uint32_t ChooseTube(bool) const override { return 1; }
  int32_t TubeScore(uint32_t) const override { return 0; }
  void IncTubeScore(uint32_t) override {}
  void LabelFeed() override {}
  void PostStart() override {}

  std::array<uint32_t, 32> inputs{};
  std::array<int32_t, TIMES_COUNT> times{};
  uint32_t status = 0;
  bool timersFail = false;
  TimerId timers = 0;
  uint32_t lastTriggerMs = 0;
  int killed = 0;
  Event* timerEvent = nullptr;
  uint32_t watchPoint = 0, watchLevel = 0;
  Event* watchEvent = nullptr;
  std::vector<uint32_t> removed;
};

struct Lines final : ILogSink {
  void Log(std::string_view text, int32_t level) override {
    lines.push_back(std::to_string(level) + " " + std::string(text));
  }
  std::vector<std::string> lines;
};

// Step 1 waits 50 ms, step 2 waits for input 5 ON, step 3 goes idle; their
// failures go to step 9, which parks.
class Sequence final : public IStepSequence {
 public:
  void RunStep(uint32_t step) override {
    ran.push_back(step);
    switch (step) {
      case 1:
        // Waits 50 ms, then returns to step 2. The 1 after the fail step is the step to resume at
        // once a failure has parked the engine, not a log level.
        engine->TimedWait(50, 2, failStep, 1, "Task fail - one.\r\n");
        break;
      case 2:
        // Waits up to 100 ms for input 5 at level 1: step 3 follows on success, step 9 on a
        // time-out, with step 2 as the step to resume at.
        engine->InputWait(5, 1, 100, 3, 9, 2, "Task fail - two.\r\n");
        break;
      case 3:
        engine->ResetStack();
        break;
      case 9:
        engine->Goto(0);
        break;
      case 36:
        engine->ResetStack();
        break;
      default:
        engine->Goto(1);
        break;
    }
  }
  void RestOutputs() override { ++rested; }
  CStepEngine* engine = nullptr;
  uint32_t failStep = 9;
  std::vector<uint32_t> ran;
  int rested = 0;
};

class StepEngineTest : public ::testing::Test {
 protected:
  StepEngineTest() {
    // Members are built before this body runs, so the engine is handed the array while its
    // pointers are still null; they have to be filled in before the first RunOnce.
    for (size_t i = 0; i < events.size(); ++i) pointers[i] = &events[i];
    sequence.engine = &engine;
  }
  void Go() { events[EV_GO].Set(); }
  void Stop() { events[EV_STOP].Set(); }
  void Run(int times = 1) {
    for (int i = 0; i < times; ++i) ASSERT_TRUE(engine.RunOnce());
  }

  std::array<Event, 7> events;
  std::array<Event*, 7> pointers{};
  ScriptedMachine machine;
  Lines log;
  Sequence sequence;
  // Step 22 is where the engine's own steps begin and step 36 is the sequence's close step. The
  // tests below count on these numbers: 22 starts a timed wait and 23 sits in it, 24 checks an
  // input and 25 waits for it, 26 returns, 27 handles a failure and 28 reports a timer that did
  // not start.
  StepEngineConfig config{22, 37, 36, "Stack overflow.\r\n", "shut %d", "shut %d", nullptr};
  CStepEngine engine{config, machine, log, sequence, pointers};
};

TEST_F(StepEngineTest, GoStartsAtStepOneAndWaitsReturnToTheCaller) {
  Go();
  Run();  // idle: go
  EXPECT_EQ(engine.GetStep(), 1u);
  Run(2);  // step 1 calls the timed wait, which starts its timer
  EXPECT_EQ(engine.GetStep(), 23u);
  EXPECT_EQ(engine.Depth(), 1u);
  EXPECT_EQ(machine.lastTriggerMs, 50u);
  machine.timerEvent->Set();
  Run(2);  // timer → return
  EXPECT_EQ(engine.GetStep(), 2u);
  EXPECT_EQ(engine.Depth(), 0u);
}

TEST_F(StepEngineTest, PauseInATimedWaitResumesAtTheReturnStepSkippingTheRest) {
  Go();
  Run(3);
  Stop();
  Run();
  EXPECT_EQ(engine.GetStep(), 0u) << "parked";
  // The pause stores the return step, 26, rather than 22, so the rest of the 50 ms is not waited
  // for after the next go.
  EXPECT_EQ(engine.ResumeStep(), 26u);
  EXPECT_EQ(machine.killed, 1);
  Go();
  Run(2);  // go → return step, no new timer
  EXPECT_EQ(engine.GetStep(), 2u);
  EXPECT_EQ(machine.timers, 1u);
}

TEST_F(StepEngineTest, PauseInAnInputWaitChecksTheInputAgainOnResume) {
  Go();
  Run(3);
  machine.timerEvent->Set();
  Run(2);  // at step 2
  Run(2);  // input wait: timer and watch for input 5 ON
  EXPECT_EQ(engine.GetStep(), 25u);
  EXPECT_EQ(machine.watchPoint, 5u);
  EXPECT_EQ(machine.watchLevel, LEVEL_ON);
  Stop();
  Run();
  // Unlike a timed wait, this one resumes at its check, 24: the input may or may not have changed
  // during the pause, so its level has to be read again.
  EXPECT_EQ(engine.ResumeStep(), 24u);
  EXPECT_EQ(machine.removed, std::vector<uint32_t>{7});
  machine.inputs[5] = 1;  // came while paused
  Go();
  Run(3);  // go → 24 (input already ON) → return
  EXPECT_EQ(engine.GetStep(), 3u);
  EXPECT_EQ(machine.timers, 2u) << "no timer for an input already at its level";
}

TEST_F(StepEngineTest, InputWatchFiringReturnsAndTimeOutFailsToTheFailStep) {
  for (bool fired : {true, false}) {
    SCOPED_TRACE(fired ? "fired" : "timed out");
    engine.ResetStack();
    machine.inputs[5] = 0;
    machine.removed.clear();
    Go();
    Run(3);
    machine.timerEvent->Set();
    Run(4);
    ASSERT_EQ(engine.GetStep(), 25u);
    (fired ? machine.watchEvent : machine.timerEvent)->Set();
    Run(2);
    EXPECT_EQ(engine.GetStep(), fired ? 3u : 9u);
    EXPECT_EQ(engine.ResumeStep(), fired ? 0u : 2u);
    EXPECT_EQ(machine.removed.size(), fired ? 0u : 1u) << "a fired watch frees itself";
    if (!fired) {
      EXPECT_EQ(log.lines.back(), "1 Task fail - two.\r\n");
    }
  }
}

TEST_F(StepEngineTest, TimerThatCannotStartFailsTheWaitUnlessInPilotMode) {
  struct Case {
    bool pilot;
    uint32_t failStep;
    uint32_t step, resume;
    std::vector<std::string> lines;
  } cases[] = {
      {false, 9, 9, 1, {"1 Can't run timer.\r\n", "1 Task fail - one.\r\n"}},
      {true, 9, 2, 0, {"1 Can't run timer.\r\n"}},  // a failure counts as success
      {false, 0, 0, 1, {"1 Can't run timer.\r\n", "2 ==== code error ====\r\n"}},
  };
  machine.timersFail = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pilot ? "pilot" : c.failStep ? "fail step" : "no fail step");
    engine.ResetStack();
    log.lines.clear();
    machine.status = c.pilot ? uint32_t{STATUS_PILOT} : 0u;
    // With no fail step (0), the engine logs a code error in place of the task's own text and
    // stops at step 0, still with step 1 to resume at.
    sequence.failStep = c.failStep;
    Go();
    Run(5);  // go, 1, 22, 28, 27 (and the return in pilot mode)
    if (c.pilot) Run();
    EXPECT_EQ(engine.GetStep(), c.step);
    EXPECT_EQ(engine.ResumeStep(), c.resume);
    EXPECT_EQ(log.lines, c.lines);
  }
}

TEST_F(StepEngineTest, CloseRestsAnIdleWorkerAndSendsABusyOneToItsCloseStep) {
  engine.Close();
  EXPECT_EQ(sequence.rested, 1);
  Go();
  Run(3);
  engine.Close();  // from another thread while the timed wait runs
  // Close does not rest a busy engine itself; it sends it to step 36, where ResetStack drops the
  // wait's stack entry. That is why rested stays at 1 below.
  EXPECT_EQ(engine.GetStep(), 36u);
  Run();
  EXPECT_EQ(engine.GetStep(), 0u);
  EXPECT_EQ(engine.Depth(), 0u);
  EXPECT_EQ(sequence.rested, 1);
}

TEST_F(StepEngineTest, SetResumeIfIdleOnlyPresetsAnIdleEngine) {
  engine.SetResumeIfIdle(4);
  EXPECT_EQ(engine.ResumeStep(), 4u);
  Go();
  Run();
  EXPECT_EQ(engine.GetStep(), 4u);
  // The go has used up the 4, and an engine standing at step 4 is not idle, so the 7 is ignored
  // and the resume step stays 0.
  engine.SetResumeIfIdle(7);
  EXPECT_EQ(engine.ResumeStep(), 0u);
}

TEST_F(StepEngineTest, ShutdownEndsTheThreadFromIdleAndFromAWait) {
  events[EV_SHUTDOWN].Set();
  EXPECT_FALSE(engine.RunOnce());
  // Run asserts that RunOnce returns true, so the first shutdown signal must be used up by now, or
  // these steps would fail.
  Go();
  Run(3);
  events[EV_SHUTDOWN].Set();
  EXPECT_FALSE(engine.RunOnce());
}

}  // namespace
}  // namespace taviro

namespace taviro {
namespace {

TEST(SupplyTimes, AZeroOrNegativeSettingTakesItsDefault) {
  ScriptedMachine machine;
  Lines log;
  machine.times[TIMES_HOLDER_WORK] = 0;
  machine.times[TIMES_DROPPER_WORK] = -5;
  machine.times[TIMES_SLIDER_WAIT] = 75;
  machine.times[TIMES_REPEAT] = 0;
  CSupply supply(machine, log);
  // The times are already loaded when the supply is built: 0 and -5 give the defaults 500 and 800,
  // while 75 is kept. A later change to the settings is picked up by LoadTimes.
  const SupplyTimes t = supply.Times();
  EXPECT_EQ(t.holder, 500u);
  EXPECT_EQ(t.dropper, 800u);
  EXPECT_EQ(t.sliderWait, 75u);
  EXPECT_EQ(t.repeat, 3u);
  machine.times[TIMES_HOLDER_WORK] = 120;
  supply.LoadTimes();
  EXPECT_EQ(supply.Times().holder, 120u);
}

}  // namespace
}  // namespace taviro
