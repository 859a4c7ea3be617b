/*
 * Carries out the supply's sequence on top of CStepEngine. Run repeats RunOnce until shutdown, and
 * RunStep handles one step: it switches outputs and names the steps that follow on success and on
 * failure. A round starts at the queue check, releases a device if needed and reaches LoadCheck,
 * which chooses between loading, another try, an alarm, closing and a new round. Other threads
 * step in through the go and stop events, Close and the atomic times.
 */
#include "handling/Supply.h"

#include "core/IoPoints.h"
#include "core/Liner.h"
#include "platform/Trace.h"

namespace taviro {

namespace {

const CWorker::Lines kLines = {
    "Supplyer allocate with %x\r\n",
    "==== Supply Takeoff with H:%x, P:%x ====\r\n",
    nullptr,
};

const StepEngineConfig kConfig = {
    SUPPLYSTEP_TIMEDWAIT,
    SUPPLYSTEP_LAST,
    SUPPLYSTEP_CLOSE,
    "Supplyer stack overflow.\r\n",
    "\u2592\u2592\u2592 SUPPLY : shutdown(index:%d)! \u2592\u2592\u2592\r\n",
    "\u2592\u2592\u2592 SUPPLY : shutdown(index:%d)! \u2592\u2592\u2592\r\n",
    nullptr,
};

// A value of 0 or below gives the default, for the retry count as well as for the times.
uint32_t TimeOr(const IHandlingMachine& machine, TimesIndex index) {
  const int32_t value = machine.GetTime(index);
  return static_cast<uint32_t>(value > 0 ? value : TimesDefault(index));
}

}  // namespace

// ownMachine_, machine_ and engine_ are initialised in the order the class declares them, and each
// needs the one before it.
CSupply::CSupply(CLiner& liner, UiLoop& ui)
    : CWorker(&liner, kSequenceEvents, kLines, &ui),
      ownMachine_(MakeLinerHandlingMachine(liner, ui)),
      machine_(*ownMachine_),
      engine_(kConfig, machine_, *this, *this, Events()) {
  Init();
}

CSupply::CSupply(IHandlingMachine& machine, ILogSink& owner)
    : CWorker(&owner, kSequenceEvents, kLines),
      machine_(machine),
      engine_(kConfig, machine_, *this, *this, Events()) {
  Init();
}

// Called here because engine_ is already destroyed when the base class destructor runs.
CSupply::~CSupply() {
  Shutdown();
}

void CSupply::Init() {
  for (int i = 0; i < EventCount(); ++i) GetEvent(i).Reset();
  LoadTimes();
}

// May run between steps: a step reads its time when it starts a wait, so a change counts from the
// next wait on.
void CSupply::LoadTimes() {
  holder_ = TimeOr(machine_, TIMES_HOLDER_WORK);
  dropper_ = TimeOr(machine_, TIMES_DROPPER_WORK);
  stopper_ = TimeOr(machine_, TIMES_STOPPER_WORK);
  slider_ = TimeOr(machine_, TIMES_SLIDER_WORK);
  sliderWait_ = TimeOr(machine_, TIMES_SLIDER_WAIT);
  gripper_ = TimeOr(machine_, TIMES_GRIPPER_WORK);
  repeat_ = TimeOr(machine_, TIMES_REPEAT);
}

SupplyTimes CSupply::Times() const {
  return {holder_, dropper_, stopper_, slider_, sliderWait_, gripper_, repeat_};
}

// A go acts only on an idle or parked supply; one that arrives during a routine wait is reset
// there and the wait continues.
void CSupply::SetGo(bool go) {
  GetEvent(go ? EV_GO : EV_STOP).Set();
}

void CSupply::Run() {
  while (engine_.RunOnce()) {
  }
}

void CSupply::RestOutputs() {
  for (uint32_t point : {OUT_HOLDER, OUT_DROPPER, OUT_STOPPER, OUT_SLIDER, OUT_VIBRATOR}) {
    machine_.SetOutput(point, false);
  }
}

// The stack goes idle before the flag is set: with the outlet closed already,
// setting it ends the run on this thread, and the run's end closes us again.
void CSupply::CloseSupply() {
  Trace("Task - supplyer closed.\r\n");
  engine_.ResetStack();
  machine_.SetStatus(STATUS_SUPPLYCLOSED, true);
}

void CSupply::RunStep(uint32_t step) {
  IHandlingMachine& m = machine_;
  CStepEngine& e = engine_;
  switch (step) {
    case SUPPLYSTEP_QUEUECHECK: {
      const int event = e.WaitOne(EV_STOP, queuePollMs_);
      if (event == EV_SHUTDOWN) return;
      if (event == EV_STOP) {
        e.GetEvent(EV_STOP).Reset();
        e.Park(SUPPLYSTEP_QUEUECHECK);
      } else if (m.GetInput(IN_QUEUE)) {
        // The exchange clears the alarm once, at the first check that sees a device again.
        if (queueEmpty_.exchange(false)) m.QueueAlarm(false);
        e.Goto(SUPPLYSTEP_FEED);
      } else if (Status(STATUS_TUBEEND | STATUS_CYCLEEND | STATUS_PILOT) || queueEmpty_) {
        // No device is released here. After a queue-empty alarm this lasts until the sensor sees a
        // device or Close clears the flag.
        e.Goto(SUPPLYSTEP_FEED);
      } else {
        e.Goto(SUPPLYSTEP_HOLDERPULL);
      }
      return;
    }
    // The output steps pass their own number as failResume, so a go after an alarm repeats the
    // switching and not just the wait. The dropper's stroke lies inside the holder's.
    case SUPPLYSTEP_HOLDERPULL:
      m.SetOutput(OUT_HOLDER, true);
      e.TimedWait(holder_, SUPPLYSTEP_DROPPERPULL, SUPPLYSTEP_ALARM4, step,
                  "Task fail - can't pull holder.\r\n");
      return;
    case SUPPLYSTEP_DROPPERPULL:
      m.SetOutput(OUT_DROPPER, true);
      e.TimedWait(dropper_, SUPPLYSTEP_DROPPERPUSH, SUPPLYSTEP_ALARM4, step,
                  "Task fail - can't pull dropper.\r\n");
      return;
    case SUPPLYSTEP_DROPPERPUSH:
      m.SetOutput(OUT_DROPPER, false);
      // The way back gets half the time of the pull: 800 ms gives 400.
      e.TimedWait(dropper_ / 2, SUPPLYSTEP_HOLDERPUSH, SUPPLYSTEP_ALARM4, step,
                  "Task fail - can't push dropper.\r\n");
      return;
    case SUPPLYSTEP_HOLDERPUSH:
      m.SetOutput(OUT_HOLDER, false);
      e.TimedWait(holder_ / 2, SUPPLYSTEP_QUEUEWAIT, SUPPLYSTEP_ALARM4, step,
                  "Task fail - can't push holder.\r\n");
      return;
    case SUPPLYSTEP_QUEUEWAIT:
      // Waits 2400 ms when sliderWait_ is 600. A time-out is an ordinary result here, so it leads
      // to no alarm step and has no text.
      e.InputWait(IN_QUEUE, 1, 4 * sliderWait_, SUPPLYSTEP_FEED, SUPPLYSTEP_QUEUERESULT, step, "");
      return;
    case SUPPLYSTEP_QUEUERESULT:
      // Read again because a device may have arrived since the time-out, and because a go after
      // the "Device not found" alarm resumes at this step.
      if (!m.GetInput(IN_QUEUE)) {
        m.QueueAlarm(true);  // writes its own text
        queueEmpty_ = true;
      }
      retry_ = 0;
      e.Goto(SUPPLYSTEP_FEED);
      return;
    case SUPPLYSTEP_FEED:
    case SUPPLYSTEP_FEED + 1:
      retry_ = 0;
      e.Goto(step + 1);
      return;
    case SUPPLYSTEP_LOADCHECK:
      LoadCheck();
      return;
    case SUPPLYSTEP_STOPPERPULL:
      if (m.GetOptions() & INTERFACE_VIBRATOR) m.SetOutput(OUT_VIBRATOR, true);
      m.SetOutput(OUT_STOPPER, true);
      e.TimedWait(stopper_, SUPPLYSTEP_STOPPERPUSH, SUPPLYSTEP_ALARM4, step,
                  "Task fail - can't pull stopper.\r\n");
      return;
    case SUPPLYSTEP_STOPPERPUSH:
      // Switched off without asking for the option, so a change between the two steps can't leave
      // the vibrator on.
      m.SetOutput(OUT_VIBRATOR, false);
      m.SetOutput(OUT_STOPPER, false);
      e.TimedWait(slider_ / 2, SUPPLYSTEP_SLIDERPULL, SUPPLYSTEP_ALARM4, step,
                  "Task fail - can't push stopper.\r\n");
      return;
    case SUPPLYSTEP_SLIDERPULL:
      m.SetOutput(OUT_SLIDER, true);
      e.TimedWait(slider_, SUPPLYSTEP_SLIDERPUSH, SUPPLYSTEP_ALARM4, step,
                  "Task fail - can't pull slider.\r\n");
      return;
    case SUPPLYSTEP_SLIDERPUSH:
      m.SetOutput(OUT_SLIDER, false);
      e.TimedWait(slider_ / 2, SUPPLYSTEP_LOADWAIT, SUPPLYSTEP_ALARM4, step,
                  "Task fail - can't push slider.\r\n");
      return;
    case SUPPLYSTEP_LOADWAIT:
      if (e.Pilot()) {
        e.Goto(SUPPLYSTEP_GRIPPERPULL);
      } else {
        e.InputWait(IN_LOAD, 1, sliderWait_, SUPPLYSTEP_GRIPPERPULL, SUPPLYSTEP_LOADCHECK, step,
                    "");
      }
      return;
    case SUPPLYSTEP_GRIPPERPULL:
      m.SetOutput(OUT_GRIPPER, true);
      e.TimedWait(gripper_, SUPPLYSTEP_LOADED, SUPPLYSTEP_ALARM4, step,
                  "Task fail - can't pull gripper.\r\n");
      return;
    case SUPPLYSTEP_LOADED:
      m.SetSocketState(SOCKET_LOADED);
      e.Goto(SUPPLYSTEP_QUEUECHECK);
      return;
    case SUPPLYSTEP_ALARM4:
    case SUPPLYSTEP_ALARM3:
      m.AlarmStop(step == SUPPLYSTEP_ALARM4 ? 4 : 3);
      // Not Park: the resume step was already set by FailReturn or LoadCheck and has to survive.
      e.Goto(0);
      return;
    case SUPPLYSTEP_CLOSE:
      RestOutputs();
      engine_.ResetStack();
      m.SetStatus(STATUS_SUPPLYCLOSED, true);
      return;
    default:  // never entered
      e.Goto(SUPPLYSTEP_QUEUECHECK);
      return;
  }
}

// A device on a socket still marked SOCKET_EMPTY is loaded even at cycle end. With another socket
// state the supply goes round through step 1 until the state changes or the cycle ends.
void CSupply::LoadCheck() {
  IHandlingMachine& m = machine_;
  CStepEngine& e = engine_;
  if (m.GetInput(IN_LOAD)) {
    retry_ = 0;
    if (m.GetSocketState() == SOCKET_EMPTY) {
      e.Goto(SUPPLYSTEP_GRIPPERPULL);  // close the socket on the device
    } else if (Status(STATUS_CYCLEEND)) {
      CloseSupply();
    } else {
      e.Goto(SUPPLYSTEP_QUEUECHECK);
    }
  } else if (Status(STATUS_CYCLEEND)) {
    CloseSupply();
  } else if (e.Pilot()) {
    e.Goto(m.GetSocketState() == SOCKET_EMPTY ? SUPPLYSTEP_STOPPERPULL : SUPPLYSTEP_QUEUECHECK);
  } else if (++retry_ <= repeat_) {
    // With repeat_ at 3, checks one to three each start a stroke and the fourth gives up; the
    // first stroke counts as a try.
    e.Goto(SUPPLYSTEP_STOPPERPULL);  // stopper and slider once more
  } else {
    retry_ = 0;
    if (Status(STATUS_CYCLEEND) || (Status(STATUS_TUBEEND) && !m.GetInput(IN_QUEUE))) {
      CloseSupply();
    } else {
      Log("Device not found.\r\n", LOG_ALARM);
      // Step 7 tests the queue sensor and clears retry_ before feeding again.
      e.SetResume(SUPPLYSTEP_QUEUERESULT);
      e.Goto(SUPPLYSTEP_ALARM3);
    }
  }
}

}  // namespace taviro
