#pragma once
// The step engine of the supply and the outlet: numbered steps, a call stack
// of ten frames, the timed-wait and input-wait routines, failure returns to an
// alarm step that remembers where to resume, and the idle/parked dispatcher.
// A worker gives its step numbers (StepEngineConfig), runs its own sequence
// steps (IStepSequence::RunStep) and calls the wait helpers from them.
//
// States on the machine:
//   idle     top step 0, resumeStep 0: nothing under way; the next go begins at step 1;
//   parked   top step 0, resumeStep > 0: paused or stopped by an alarm; the next
//            go continues at resumeStep with the stack as it was;
//   running  top step > 0.
//
// Threads: RunOnce and everything a step calls run on the worker's thread.
// GetStep, Close, SetResumeIfIdle and the accessors are for any thread. depth,
// the top step, resumeStep and a whole frame each have their own lock for
// writers; readers load the words without one. The worker's thread moves the
// top step on only from the step it ran, so a close step written by another
// thread in the meantime is never overwritten.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "handling/HandlingMachine.h"
#include "platform/Event.h"

namespace taviro {

class ILogSink;

// Events of both sequence workers (manual reset); the outlet adds EV_EGRESS.
enum : int {
  EV_SHUTDOWN = 0,      // end the thread
  EV_TIMER = 1,         // one-shot timer: timed wait over, or input-wait time-out
  EV_INPUT = 2,         // input watch: the watched input reached its level
  EV_RESULT = 3,        // the socket state became final (outlet; reset and ignored)
  EV_STOP = 4,          // pause request (SetGo false)
  EV_GO = 5,            // start or resume request (SetGo true)
  EV_EGRESS = 6,        // outlet: the egress sensor saw the device
  kSequenceEvents = 6,  // the events the dispatcher and the wait routines wait on
};

struct StepFrame {
  uint32_t step = 0;        // top frame: the step being run; lower: the step to return to
  uint32_t failStep = 0;    // where a failed wait goes; 0: none
  uint32_t failResume = 0;  // resumeStep set by a failure (0 gives 1)
  std::string failText;     // logged at level 1 by a failure; empty: nothing
};

struct StepEngineConfig {
  // The first of the seven routine steps, in this order: timed wait, timed
  // waiting, input wait, input waiting, return, failure return, timer failure.
  uint32_t routines = 0;
  uint32_t lastStep = 0;  // a step above it is a lost step (overflow check)
  uint32_t closeStep = 0;
  const char* overflowText = "";       // level 1
  const char* idleShutdownTrace = "";  // %d: the step
  const char* waitShutdownTrace = "";  // %d: the step
  const char* resumeTrace = nullptr;   // %d: the step it starts; nullptr: none
};

class IStepSequence {
 public:
  virtual ~IStepSequence() = default;
  // One sequence step (never a routine step). It ends by one of Goto, Park,
  // ResetStack or a wait call.
  virtual void RunStep(uint32_t step) = 0;
  // The stack was lost; the worker switches its mechanism to rest.
  virtual void OnStackLost() {}
  // Close found the worker idle: switch its outputs off.
  virtual void RestOutputs() = 0;
};

// Observes every timed wait that ran out (benchmarks): the commanded time and
// how late the timer's event was taken, in microseconds. Called on the
// worker's thread; must be short.
class IWaitProbe {
 public:
  virtual ~IWaitProbe() = default;
  virtual void TimedWaitDone(uint32_t commandedMs, int64_t lateUs) = 0;
};

class CStepEngine {
 public:
  static constexpr uint32_t kFrames = 10;
  // Offsets of the routines from StepEngineConfig::routines.
  enum : uint32_t {
    kTimedWait = 0,
    kTimedWaiting,
    kInputWait,
    kInputWaiting,
    kReturn,
    kFailReturn,
    kTimerFail,
  };

  // events: the worker's events, at least kSequenceEvents. log: the worker's
  // own log routing.
  CStepEngine(const StepEngineConfig& config, IHandlingMachine& machine, ILogSink& log,
              IStepSequence& sequence, std::span<Event* const> events);

  // Runs the top step once (or waits while idle); false when the thread must end.
  bool RunOnce();

  // --- any thread ------------------------------------------------------------
  uint32_t GetStep() const { return frames_[depth_.load()].step.load(); }
  uint32_t Depth() const { return depth_.load(); }
  uint32_t ResumeStep() const { return resume_.load(); }
  // Idle: ResetStack and the sequence's RestOutputs; busy: the close step.
  void Close();
  void SetResumeIfIdle(uint32_t step);
  void ResetStack();

  // --- the worker's thread, from a step -------------------------------------------
  void Goto(uint32_t step);    // the next step
  void Park(uint32_t resume);  // resumeStep = resume, top step 0
  void SetResume(uint32_t resume);
  // The wait routines; the frame {ret, failStep, failResume, failText} is the
  // caller's. level: 1 = ON, 0 = OFF.
  void TimedWait(uint32_t ms, uint32_t ret, uint32_t failStep, uint32_t failResume,
                 const char* failText);
  void InputWait(uint32_t point, uint32_t level, uint32_t ms, uint32_t ret, uint32_t failStep,
                 uint32_t failResume, const char* failText);
  // Waits up to ms for one event (or the shutdown): the event's index when it
  // came, kWaitTimeout, or EV_SHUTDOWN (the thread is then to end).
  int WaitOne(int event, uint32_t ms);
  bool Pilot() const;
  // Before the worker's thread starts; nullptr: none.
  void SetWaitProbe(IWaitProbe* probe) { probe_ = probe; }
  Event& GetEvent(int index) { return *events_[index]; }
  IHandlingMachine& Machine() { return machine_; }

 private:
  struct Frame {
    std::atomic<uint32_t> step{0};
    std::atomic<uint32_t> failStep{0};
    std::atomic<uint32_t> failResume{0};
    std::string failText;  // read by the worker's thread only
  };

  uint32_t Routine(uint32_t offset) const { return config_.routines + offset; }
  bool Idle();
  bool RunRoutine(uint32_t offset);
  void Return();
  void FailReturn();
  void Call(uint32_t routine, uint32_t ret, uint32_t failStep, uint32_t failResume,
            const char* failText);
  void SetTop(uint32_t step);  // unconditionally (Close, dispatcher)
  void SetDepth(uint32_t depth);
  void KillTimer();
  void RemoveWatch();
  void CodeError();
  void Log(const char* text, int32_t level);
  // Waits for the sequence's events and resets the one that woke it; event 0
  // writes shutdownTrace (with step) first. Its index, or kWaitTimeout.
  int WaitSequenceEvents(const char* shutdownTrace, uint32_t step);

  const StepEngineConfig config_;
  IHandlingMachine& machine_;
  ILogSink& log_;
  IStepSequence& sequence_;
  std::span<Event* const> events_;

  std::array<Frame, kFrames> frames_;
  std::atomic<uint32_t> depth_{0};
  std::atomic<uint32_t> resume_{0};
  std::mutex depthLock_, stepLock_, resumeLock_, frameLock_;

  uint32_t running_ = 0;  // the step RunOnce is running, on the worker's thread
  bool end_ = false;

  // Worker-locals of the wait routines.
  uint32_t waitTime_ = 0;
  uint32_t watchInput_ = 0;
  uint32_t watchLevel_ = 0;
  uint32_t watchTime_ = 0;
  TimerId timer_ = 0;
  uint32_t watch_ = 0;

  IWaitProbe* probe_ = nullptr;
  int64_t waitStartUs_ = 0;
};

}  // namespace taviro
