/*
 * Drives a worker as a state machine whose current step number sits in the top frame of a small
 * stack. RunOnce reads that number and passes it to Idle, RunRoutine or the worker's RunStep, and
 * what runs there chooses the next number. A wait is a call: Call keeps the return and failure
 * steps in the current frame and pushes a routine above it, which Return or FailReturn pops. Goto
 * gives way to a step written by another thread, which is how Close gets through.
 */
#include "handling/StepEngine.h"

#include <chrono>

#include "core/Liner.h"
#include "core/LogSink.h"
#include "platform/Trace.h"

namespace taviro {

namespace {
constexpr uint32_t kInletFull = 100;  // SETINLET: nothing registered

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

CStepEngine::CStepEngine(const StepEngineConfig& config, IHandlingMachine& machine, ILogSink& log,
                         IStepSequence& sequence, std::span<Event* const> events)
    : config_(config), machine_(machine), log_(log), sequence_(sequence), events_(events) {}

// --- stack primitives --------------------------------------------------------

void CStepEngine::SetTop(uint32_t step) {
  std::lock_guard lock(stepLock_);
  frames_[depth_.load()].step.store(step);
}

void CStepEngine::SetDepth(uint32_t depth) {
  std::lock_guard lock(depthLock_);
  depth_.store(depth);
}

void CStepEngine::SetResume(uint32_t resume) {
  std::lock_guard lock(resumeLock_);
  resume_.store(resume);
}

// Step and resume step both become 0, so a parked worker forgets where it stopped. scoped_lock
// takes the four locks without a deadlock, whatever order other callers use.
void CStepEngine::ResetStack() {
  std::scoped_lock lock(depthLock_, stepLock_, resumeLock_, frameLock_);
  for (Frame& f : frames_) {
    f.step.store(0);
    f.failStep.store(0);
    f.failResume.store(0);
    f.failText.clear();
  }
  depth_.store(0);
  resume_.store(0);
}

// Moves on only while the top step is still the one RunOnce started; otherwise the request is
// dropped. A second Goto in the same step therefore does nothing once the first has changed the
// number.
void CStepEngine::Goto(uint32_t step) {
  std::lock_guard lock(stepLock_);
  uint32_t expected = running_;
  frames_[depth_.load()].step.compare_exchange_strong(expected, step);
}

// The resume step is stored first, so that top step 0 doesn't show up with the old value still in
// place.
void CStepEngine::Park(uint32_t resume) {
  SetResume(resume);
  Goto(0);
}

// Step 0 means parked as well as idle, so closing a paused worker discards its stack. On a busy
// worker a routine wait goes on until one of its events comes; its Goto or Return then has no
// effect and the close step runs.
void CStepEngine::Close() {
  if (GetStep() == 0) {
    ResetStack();
    sequence_.RestOutputs();
  } else {
    SetTop(config_.closeStep);
  }
}

// Depth is tested too: a worker parked inside a wait has step 0 at depth 1, and its resume step
// belongs to the routine there.
void CStepEngine::SetResumeIfIdle(uint32_t step) {
  if (depth_.load() == 0 && GetStep() == 0) SetResume(step);
}

bool CStepEngine::Pilot() const {
  return (machine_.GetStatus() & STATUS_PILOT) != 0;
}

void CStepEngine::Log(const char* text, int32_t level) {
  log_.Log(text, level);
}

void CStepEngine::CodeError() {
  Log("==== code error ====\r\n", LOG_FAILURE);
  Park(1);
}

// --- dispatcher --------------------------------------------------------------

int CStepEngine::WaitSequenceEvents(const char* shutdownTrace, uint32_t step) {
  const int index = WaitAny(events_.first(kSequenceEvents));
  if (index < 0) return index;
  events_[index]->Reset();
  if (index == EV_SHUTDOWN) Trace(shutdownTrace, step);
  return index;
}

bool CStepEngine::RunOnce() {
  const uint32_t step = GetStep();
  if (step == 0) return Idle();
  running_ = step;
  // For the supply, routines is 22 and lastStep 37: steps 22 to 28 are routines with offsets 0 to
  // 6, and 38 would be lost.
  if (step >= config_.routines && step <= Routine(kTimerFail)) {
    if (!RunRoutine(step - config_.routines)) return false;
  } else if (step > config_.lastStep) {
    Goto(1);  // a lost step number starts the sequence again
  } else {
    sequence_.RunStep(step);
  }
  if (!end_) return true;
  end_ = false;  // a step's own wait saw the shutdown; a later thread starts afresh
  return false;
}

// A stop that arrives here is reset and forgotten. After a pause in a timed wait the depth is 1
// and the resume step Routine(kReturn); go writes that into frame 1, and Return then drops to the
// caller's stored step.
bool CStepEngine::Idle() {
  const int index = WaitSequenceEvents(config_.idleShutdownTrace, GetStep());
  if (index < 0) return true;
  if (index == EV_SHUTDOWN) return false;
  if (index == EV_GO) {
    const uint32_t resume = resume_.load();
    const uint32_t start = resume > 0 ? resume : 1;
    if (config_.resumeTrace != nullptr) Trace(config_.resumeTrace, start);
    SetResume(0);
    SetTop(start);
  }
  return true;
}

// Supply step 2 at depth 0 leaves return step 3, failure step 32 and failure resume 2 in frame 0,
// then puts 22 in frame 1. A call at depth 9 would need an eleventh frame, so the stack is reset
// instead.
void CStepEngine::Call(uint32_t routine, uint32_t ret, uint32_t failStep, uint32_t failResume,
                       const char* failText) {
  const uint32_t depth = depth_.load();
  if (depth + 1 >= kFrames) {
    // Routines never call further, so this is a sequence calling without returning.
    Log(config_.overflowText, LOG_ALARM);
    ResetStack();
    sequence_.OnStackLost();
    return;
  }
  {
    std::scoped_lock lock(stepLock_, frameLock_);
    Frame& f = frames_[depth];
    if (f.step.load() != running_) return;  // closed from outside meanwhile
    f.step.store(ret);
    f.failStep.store(failStep);
    f.failResume.store(failResume);
    f.failText = failText;
  }
  {
    std::scoped_lock lock(depthLock_, stepLock_);
    // Stored before the depth goes up, or a reader without the lock could take a leftover number
    // for the top step.
    frames_[depth + 1].step.store(routine);
    depth_.store(depth + 1);
  }
}

void CStepEngine::TimedWait(uint32_t ms, uint32_t ret, uint32_t failStep, uint32_t failResume,
                            const char* failText) {
  waitTime_ = ms;
  Call(Routine(kTimedWait), ret, failStep, failResume, failText);
}

void CStepEngine::InputWait(uint32_t point, uint32_t level, uint32_t ms, uint32_t ret,
                            uint32_t failStep, uint32_t failResume, const char* failText) {
  watchInput_ = point;
  watchLevel_ = level;
  watchTime_ = ms;
  Call(Routine(kInputWait), ret, failStep, failResume, failText);
}

// Unlike WaitSequenceEvents, this leaves the awaited event set, and the caller resets it.
int CStepEngine::WaitOne(int event, uint32_t ms) {
  Event* const pair[] = {events_[EV_SHUTDOWN], events_[event]};
  const int index = WaitAny(pair, static_cast<int32_t>(ms));
  if (index == 0) {
    events_[EV_SHUTDOWN]->Reset();
    Trace(config_.waitShutdownTrace, running_);
    end_ = true;
    return EV_SHUTDOWN;
  }
  return index == 1 ? event : kWaitTimeout;
}

// The event is reset after the kill because the timer may have fired just before; left set, it
// would end the next timed wait at once.
void CStepEngine::KillTimer() {
  if (timer_ == 0) return;
  machine_.KillTrigger(timer_);
  timer_ = 0;
  events_[EV_TIMER]->Reset();
}

void CStepEngine::RemoveWatch() {
  if (watch_ == 0) return;
  machine_.KILLINLET(watch_);
  watch_ = 0;
  events_[EV_INPUT]->Reset();
}

// --- routines ---------------------------------------------------------------

void CStepEngine::Return() {
  {
    // The check and the pop share stepLock_, so a close step can't be written between them and be
    // lost with the popped frame.
    std::scoped_lock lock(depthLock_, stepLock_);
    const uint32_t depth = depth_.load();
    if (frames_[depth].step.load() != running_) return;  // closed meanwhile
    if (depth > 0) {
      depth_.store(depth - 1);  // the caller's return step runs next
      return;
    }
  }
  CodeError();  // nothing to return to
}

// Pops like Return, but puts the caller's failure step in place of its return step: supply step 2
// goes to 32 with resume step 2. running_ has to follow to the caller's step, since CodeError ends
// in a Goto that compares against it.
void CStepEngine::FailReturn() {
  if (Pilot() || depth_.load() == 0) {  // in pilot mode nothing fails
    Goto(Routine(kReturn));
    return;
  }
  uint32_t failStep = 0, failResume = 0;
  std::string text;
  {
    std::scoped_lock lock(depthLock_, stepLock_);
    const uint32_t depth = depth_.load();
    if (frames_[depth].step.load() != running_) return;  // closed meanwhile
    depth_.store(depth - 1);
    Frame& caller = frames_[depth - 1];
    failStep = caller.failStep.load();
    failResume = caller.failResume.load();
    text = caller.failText;
    running_ = caller.step.load();  // the caller's frame is the one moved on from here
    if (failStep != 0) caller.step.store(failStep);
  }
  if (failStep == 0) {
    CodeError();  // a wait without a failure step failed
    return;
  }
  SetResume(failResume != 0 ? failResume : 1);
  if (!text.empty()) Log(text.c_str(), LOG_ALARM);
}

bool CStepEngine::RunRoutine(uint32_t offset) {
  switch (offset) {
    case kTimedWait:
      if (probe_ != nullptr) waitStartUs_ = NowUs();
      timer_ = machine_.Trigger(waitTime_, *events_[EV_TIMER]);
      Goto(Routine(timer_ == 0 ? kTimerFail : kTimedWaiting));
      return true;

    case kTimedWaiting: {
      const int index = WaitSequenceEvents(config_.waitShutdownTrace, running_);
      if (index < 0) return true;
      if (index == EV_SHUTDOWN) return false;
      if (index == EV_TIMER) {
        timer_ = 0;
        if (probe_ != nullptr) {
          probe_->TimedWaitDone(waitTime_, NowUs() - waitStartUs_ - int64_t{waitTime_} * 1000);
        }
        Goto(Routine(kReturn));
      } else if (index == EV_STOP) {
        KillTimer();
        Park(Routine(kReturn));  // the rest of the wait is skipped on resume
      }
      return true;
    }

    case kInputWait: {
      const uint32_t level = watchLevel_ ? LEVEL_ON : LEVEL_OFF;
      if (machine_.GetInput(watchInput_) == watchLevel_) {
        Goto(Routine(kReturn));
        return true;
      }
      timer_ = machine_.Trigger(watchTime_, *events_[EV_TIMER]);
      if (timer_ == 0) {
        Goto(Routine(kTimerFail));
        return true;
      }
      // Reset before registering; done afterwards, it could wipe out a real firing.
      events_[EV_INPUT]->Reset();
      const uint32_t watch = machine_.SETINLET(watchInput_, level, *events_[EV_INPUT]);
      // 0 stands for no entry, so RemoveWatch doesn't try to free one that was never made.
      watch_ = watch == kInletFull ? 0 : watch;
      // A watch fires only on a later change of the input image: an input that
      // reached its level between the check and the registration is taken here.
      if (machine_.GetInput(watchInput_) == watchLevel_) {
        KillTimer();
        RemoveWatch();
        Goto(Routine(kReturn));
      } else {
        Goto(Routine(kInputWaiting));
      }
      return true;
    }

    case kInputWaiting: {
      const int index = WaitSequenceEvents(config_.waitShutdownTrace, running_);
      if (index < 0) return true;
      if (index == EV_SHUTDOWN) return false;
      if (index == EV_TIMER) {
        timer_ = 0;
        if (events_[EV_INPUT]->IsSet()) {  // fired as well: its entry is already free
          watch_ = 0;
          events_[EV_INPUT]->Reset();
        }
        RemoveWatch();
        Goto(Routine(kFailReturn));
      } else if (index == EV_INPUT) {
        KillTimer();
        watch_ = 0;  // a fired watch frees its own entry
        Goto(Routine(kReturn));
      } else if (index == EV_STOP) {
        // Both are released because the resumed routine sets up its own, with the full time again.
        KillTimer();
        RemoveWatch();
        Park(Routine(kInputWait));  // the input is checked again on resume
      }
      return true;
    }

    case kReturn:
      Return();
      return true;

    case kFailReturn:
      FailReturn();
      return true;

    case kTimerFail:
      Log("Can't run timer.\r\n", LOG_ALARM);
      Goto(Routine(kFailReturn));
      return true;
  }
  return true;
}

}  // namespace taviro
