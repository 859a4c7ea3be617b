/*
 * Step machine that empties the socket and sorts the device. The engine calls RunStep with the
 * current step number; a step switches outputs, then names its successor with Goto, TimedWait or
 * InputWait, so the path of a device is spread over many short calls. Steps 12 to 22 go to
 * LabelStep and step 28 to EgressCapture. What must survive between steps lives in members:
 * result_ and tube_ describe the device under way, while retry_ and retry2_ are shared by several
 * loops and must be back at 0 when a loop is left.
 */
#include "handling/Outlet.h"

#include <chrono>
#include <thread>

#include "core/IoPoints.h"
#include "core/Liner.h"
#include "handling/TubeTable.h"
#include "platform/Trace.h"

namespace taviro {

namespace {

const CWorker::Lines kLines = {
    "Outlet allocate with %x\r\n",
    "==== Outlet Takeoff with H:%x, P:%x ====\r\n",
    nullptr,
};

// Gives the engine this sequence's own step numbers and log texts. The steps from
// OUTLETSTEP_TIMEDWAIT to OUTLETSTEP_TIMERFAIL have no case in RunStep, so renumbering the enum
// must keep these entries in line.
const StepEngineConfig kConfig = {
    OUTLETSTEP_TIMEDWAIT,
    OUTLETSTEP_LAST,
    OUTLETSTEP_CLOSE,
    "Outliner stack overflow.\r\n",
    "\u25C7\u25C7\u25C7 OUTLET : SHUTDOWN(index:%d)! \u25C7\u25C7\u25C7\r\n",
    "\u25C7\u25C7\u25C7 OUTLET : shutdown(index:%d)! \u25C7\u25C7\u25C7\r\n",
    "\u25C7\u25C7\u25C7 OUTLET : RESUME event(go:%d)! \u25C7\u25C7\u25C7\r\n",
};

// Names of the steps that trace themselves.
const char* TracedName(uint32_t step) {
  // Steps 1 and 2 are left out on purpose of volume: they alternate while the outlet polls the
  // socket, and tracing them would add lines every pollMs. A step without a name here runs
  // untraced.
  switch (step) {
    case OUTLETSTEP_GRIPPEROFF:
      return "OUTLETSTEP_GRIPPEROFF";
    case OUTLETSTEP_READYTRANSFER:
      return "OUTLETSTEP_READYTRANSFER";
    case OUTLETSTEP_LOADERSOLDOWN:
      return "OUTLETSTEP_LOADERSOLDOWN";
    case OUTLETSTEP_AGAINLOADSSCHECK:
      return "OUTLETSTEP_AGAINLOADSSCHECK";
    case OUTLETSTEP_LOADBLOWER:
      return "OUTLETSTEP_LOADBLOWER";
    case OUTLETSTEP_LOADBLOWERON:
      return "OUTLETSTEP_LOADBLOWERON";
    case OUTLETSTEP_LOADBLOWEROFF:
      return "OUTLETSTEP_LOADBLOWEROFF";
    case OUTLETSTEP_LOADERSOLUP:
      return "OUTLETSTEP_LOADERSOLUP";
    case OUTLETSTEP_LABELSSCHECK:
      return "OUTLETSTEP_LABELSSCHECK";
    case OUTLETSTEP_GETTUBETICKET:
      return "OUTLETSTEP_GETTUBETICKET";
    case OUTLETSTEP_TUBESCORECHECK:
      return "OUTLETSTEP_TUBESCORECHECK";
    case OUTLETSTEP_EGRESSIS:
      return "OUTLETSTEP_EGRESSIS";
    case OUTLETSTEP_RELEASESOLDOWN:
      return "OUTLETSTEP_RELEASESOLDOWN";
    case OUTLETSTEP_EGRESSCAPTURE:
      return "OUTLETSTEP_EGRESSCAPTURE";
    case OUTLETSTEP_RELEASESOLUP:
      return "OUTLETSTEP_RELEASESOLUP";
    case OUTLETSTEP_INCTUBESCORE:
      return "OUTLETSTEP_INCTUBESCORE";
    case OUTLETSTEP_COMBACKTRANSFER:
      return "OUTLETSTEP_COMBACKTRANSFER";
    case OUTLETSTEP_REMOVEMODE:
      return "OUTLETSTEP_REMOVEMODE";
    case OUTLETSTEP_SCANSOCKETWASEMPTY:
      return "OUTLETSTEP_SCANSOCKETWASEMPTY";
    default:
      return nullptr;
  }
}

uint32_t TimeOr(const IHandlingMachine& machine, TimesIndex index) {
  // The sign is tested before the cast, so a negative setting cannot turn into a huge unsigned
  // wait. For example 250 stays 250, while 0 and -5 both give the default of that index.
  const int32_t value = machine.GetTime(index);
  return static_cast<uint32_t>(value > 0 ? value : TimesDefault(index));
}

}  // namespace

// Members are built in declaration order, so ownMachine_ must stay declared before machine_, which
// binds to the object it owns, and machine_ before engine_, which is handed that reference.
COutlet::COutlet(CLiner& liner, UiLoop& ui)
    : CWorker(&liner, kEventCount, kLines, &ui),
      ownMachine_(MakeLinerHandlingMachine(liner, ui)),
      machine_(*ownMachine_),
      engine_(kConfig, machine_, *this, *this, Events()) {
  Init();
}

// ownMachine_ stays null here: the caller owns the machine and must keep it alive longer than the
// worker.
COutlet::COutlet(IHandlingMachine& machine, ILogSink& owner)
    : CWorker(&owner, kEventCount, kLines),
      machine_(machine),
      engine_(kConfig, machine_, *this, *this, Events()) {
  Init();
}

COutlet::~COutlet() {
  // Called here because the base destructor runs only after engine_, machine_ and the step data of
  // this class are gone, and the outlet thread uses all of them.
  Shutdown();
}

void COutlet::Init() {
  for (int i = 0; i < EventCount(); ++i) GetEvent(i).Reset();
  LoadTimes();
}

// Runs on a machine worker thread while the outlet thread may be reading, which is why the fields
// are atomic. They are stored one by one, so a step in between can see new and old times side by
// side.
void COutlet::LoadTimes() {
  gripper_ = TimeOr(machine_, TIMES_GRIPPER_WORK);
  cylinder_ = TimeOr(machine_, TIMES_CYLINDER_WORK);
  blower_ = TimeOr(machine_, TIMES_BLOWER_WORK);
  transfer_ = TimeOr(machine_, TIMES_TRANSFER_WORK);
  labelling_ = TimeOr(machine_, TIMES_LABELING_WORK);
  paster_ = TimeOr(machine_, TIMES_PASTER_WORK);
  sliderWait_ = TimeOr(machine_, TIMES_SLIDER_WAIT);
  vacuum_ = TimeOr(machine_, TIMES_VACCUM_WAIT);
  pasterWait_ = TimeOr(machine_, TIMES_PASTER_WAIT);
  capture_ = TimeOr(machine_, TIMES_CAPTURE_WAIT);
  repeat_ = TimeOr(machine_, TIMES_REPEAT);
}

void COutlet::SetGo(bool go) {
  // Go and stop are separate events. A stop does not cut a step short; it takes effect where the
  // event is looked at, as EgressCapture does between two waits.
  GetEvent(go ? EV_GO : EV_STOP).Set();
}

void COutlet::PulseResult() {
  GetEvent(EV_RESULT).Reset();
  GetEvent(EV_RESULT).Set();
}

void COutlet::PulseEgress() {
  // The reset drops an older signal, and the event then stays set. Step 28 can therefore start
  // later and still find it, and clears it itself.
  GetEvent(EV_EGRESS).Reset();
  GetEvent(EV_EGRESS).Set();
}

void COutlet::Run() {
  // Each run starts without memory of the last one: a device, retry count or label miss left from
  // an earlier run must not steer the new one.
  result_ = 2;
  tube_ = 0;
  retry_ = 0;
  retry2_ = 0;
  labelMiss_ = false;
  egressWatch_ = 0;
  engine_.ResetStack();
  while (engine_.RunOnce()) {
  }
}

// Besides the machine worker, the close step and the engine's OnStackLost come here, so it must
// work from whatever position the sequence was in.
void COutlet::RestOutputs() {
  for (uint32_t point : {OUT_GRIPPER, OUT_LOADER, OUT_RELEASER, OUT_VACUUM, OUT_LB_TRANS_L,
                         OUT_LABEL_PICKUP, OUT_LABEL_PASTE}) {
    machine_.SetOutput(point, false);
  }
  machine_.SetOutput(OUT_LB_TRANS_R, true);
}

void COutlet::Order(uint32_t code, bool settle) {
  // Callers that settle go on to wait for IN_R_MOVE to be 1. Without the pause the signal still on
  // from the previous position would count as arrival. The sleep blocks the outlet thread and does
  // not react to stop or shutdown, so keep it short.
  machine_.OrderTransfer(code);
  // The drive drops R-MOVE only once it took the order.
  if (settle) std::this_thread::sleep_for(std::chrono::milliseconds(pacing_.orderSettleMs));
}

void COutlet::FeedLabel() {
  if (Option(INTERFACE_LABELING)) machine_.LabelFeed();
}

void COutlet::RunStep(uint32_t step) {
  IHandlingMachine& m = machine_;
  CStepEngine& e = engine_;
  if (const char* name = TracedName(step)) Trace("OUTLET >> %s\r\n", name);
  // Relies on the label steps being numbered without a gap, 12 to 22; a step added inside that
  // range lands in LabelStep.
  if (step >= OUTLETSTEP_LABELSSCHECK && step <= OUTLETSTEP_LABELTRANSFERBACK) {
    LabelStep(step);
    return;
  }
  switch (step) {
    case OUTLETSTEP_WAITRESULT: {
      const uint32_t socket = m.GetSocketState();
      if ((m.GetInput(IN_LOAD) || e.Pilot()) &&
          (socket & (SOCKET_PASS | SOCKET_FAIL | SOCKET_TIMEOUT))) {
        // Kept as a copy because step 11 sets the socket to SOCKET_EMPTY, while the result is
        // still needed afterwards to choose labelling and the tube.
        result_ = socket;
        e.Goto(OUTLETSTEP_GRIPPEROFF);
      } else {
        e.Goto(OUTLETSTEP_IDLECHECK);
      }
      return;
    }
    case OUTLETSTEP_IDLECHECK:
      // Status is true when any of the given flags is set, so a cycle end or a tube end is enough,
      // but the supply must be closed as well. Otherwise a device could still arrive after the
      // outlet has gone idle.
      if (!m.GetInput(IN_LOAD) && Status(STATUS_CYCLEEND | STATUS_TUBEEND) &&
          Status(STATUS_SUPPLYCLOSED)) {
        m.SetOutput(OUT_GRIPPER, false);
        m.SetSocketState(SOCKET_EMPTY);
        // Idle before the flag: setting it ends the run on this thread.
        e.ResetStack();
        m.SetStatus(STATUS_OUTLETCLOSED, true);
      } else {
        e.TimedWait(pacing_.pollMs, OUTLETSTEP_WAITRESULT, 0, OUTLETSTEP_WAITRESULT, "");
      }
      return;
    case OUTLETSTEP_GRIPPEROFF:
      m.SetOutput(OUT_GRIPPER, false);
      e.TimedWait(gripper_ / 2, OUTLETSTEP_READYTRANSFER, OUTLETSTEP_ALARM8, step,
                  "Task fail - open the gripper.\r\n");
      return;
    case OUTLETSTEP_READYTRANSFER:
      // Both signals are needed: in position alone could mean the carriage stands at a tube. With
      // repeat_ = 2 the order is given on the first and second miss, and the third miss raises
      // alarm 9.
      if (m.GetInput(IN_R_HOME) && m.GetInput(IN_R_MOVE)) {
        Order(0, false);
        retry_ = 0;
        e.Goto(OUTLETSTEP_LOADERSOLDOWN);
      } else if (++retry_ > repeat_) {
        Log("The transfer did not become preparation.\r\n", LOG_ALARM);
        e.SetResume(OUTLETSTEP_READYTRANSFER);
        retry_ = 0;
        e.Goto(OUTLETSTEP_ALARM9);
      } else {
        Order(1, true);
        e.InputWait(IN_R_MOVE, 1, 4 * transfer_, OUTLETSTEP_READYTRANSFER, OUTLETSTEP_ALARM9, step,
                    "Task fail - transfer position.\r\n");
      }
      return;
    case OUTLETSTEP_LOADERSOLDOWN:
      m.SetOutput(OUT_LOADER, true);
      e.TimedWait(sliderWait_, OUTLETSTEP_AGAINLOADSSCHECK, OUTLETSTEP_ALARM8, step,
                  "Task fail - load stepper down.\r\n");
      return;
    case OUTLETSTEP_AGAINLOADSSCHECK:
      // Steps 7 to 10 and 33 form the push loop, with retry_ counting the checks that still see
      // the device. With repeat_ = 3 it gets three rounds, and the fourth check raises alarm 7.
      // Clearing retry_ first gives a resumed run the full count again.
      if (!m.GetInput(IN_LOAD) || e.Pilot()) {
        retry_ = 0;
        e.Goto(OUTLETSTEP_LOADERSOLUP);
      } else if (++retry_ > repeat_) {
        e.SetResume(OUTLETSTEP_AGAINLOADSSCHECK);
        retry_ = 0;
        e.Goto(OUTLETSTEP_ALARM7);
      } else {
        e.Goto(OUTLETSTEP_LOADBLOWER);
      }
      return;
    case OUTLETSTEP_LOADBLOWER:
      e.Goto(Option(INTERFACE_SKIP_BLOWER) ? OUTLETSTEP_SCANSOCKETWASEMPTY
                                           : OUTLETSTEP_LOADBLOWERON);
      return;
    case OUTLETSTEP_LOADBLOWERON:
      m.SetOutput(OUT_BLOWER, true);
      e.TimedWait(blower_, OUTLETSTEP_LOADBLOWEROFF, OUTLETSTEP_ALARM7, step, "");
      return;
    case OUTLETSTEP_LOADBLOWEROFF:
      m.SetOutput(OUT_BLOWER, false);
      e.Goto(OUTLETSTEP_SCANSOCKETWASEMPTY);
      return;
    case OUTLETSTEP_SCANSOCKETWASEMPTY:
      // Running out of time is no alarm here: it leads back to step 7, which decides between
      // another round and giving up.
      e.InputWait(IN_LOAD, 0, 2 * blower_, OUTLETSTEP_LOADERSOLUP, OUTLETSTEP_AGAINLOADSSCHECK, 0,
                  "");
      return;
    case OUTLETSTEP_LOADERSOLUP:
      m.SetOutput(OUT_LOADER, false);
      m.SetSocketState(SOCKET_EMPTY);  // the supply may load the next device
      // A pilot run skips the tube choice and the egress watch, so the egress event is set by
      // hand; step 28 would otherwise wait for a sensor nobody armed.
      if (e.Pilot()) {
        PulseEgress();
        e.Goto(OUTLETSTEP_RELEASESOLDOWN);
      } else {
        e.Goto(result_ == SOCKET_PASS ? OUTLETSTEP_LABELSSCHECK : OUTLETSTEP_GETTUBETICKET);
      }
      return;
    case OUTLETSTEP_GETTUBETICKET:
      // The tube number is also the carriage order code and scales the time limit: tube 3 with a
      // transfer time of 500 ms allows 1500 ms. An outlet-only run always uses TUBE_FAIL, whatever
      // the result was.
      tube_ = Status(STATUS_OUTLETONLY) ? TUBE_FAIL : m.ChooseTube(result_ == SOCKET_PASS);
      Order(tube_, true);
      e.InputWait(IN_R_MOVE, 1, tube_ * transfer_, OUTLETSTEP_TUBESCORECHECK, OUTLETSTEP_ALARM9,
                  step, "Task fail - transfer moving.\r\n");
      return;
    case OUTLETSTEP_TUBESCORECHECK:
      Order(0, false);
      score_ = m.TubeScore(tube_);
      if (score_ == TUBE_FULL) {
        // Both tube alarms resume at the ticket step rather than here, so the tube is chosen anew
        // and the carriage sent again after the operator has changed something.
        e.SetResume(OUTLETSTEP_GETTUBETICKET);
        Log("The tube is full.\r\n", LOG_ALARM);
        e.Goto(OUTLETSTEP_ALARM5);
      } else if (score_ < 0) {
        e.SetResume(OUTLETSTEP_GETTUBETICKET);
        Log("Can't found tube.\r\n", LOG_ALARM);
        e.Goto(OUTLETSTEP_ALARM6);
      } else {
        e.Goto(OUTLETSTEP_EGRESSIS);
      }
      return;
    case OUTLETSTEP_EGRESSIS:
      if (Option(INTERFACE_UNCHECK_EGRESS)) {
        PulseEgress();
      } else {
        // The old watch goes first and the event is cleared next, so that neither can pass for
        // this device. The new watch is armed before step 26 lowers the releaser, or a quick drop
        // could go by unseen.
        if (egressWatch_ != 0) m.KILLINLET(egressWatch_);
        egressWatch_ = 0;
        e.GetEvent(EV_EGRESS).Reset();
        // The watch is for the device in front of the sensor. A watch for OFF
        // would fire on any input change while the sensor is still dark (the
        // label sensor going OFF as the device leaves the carriage), so a
        // device that never reached the tube would pass the check.
        const uint32_t watch = m.SETINLET(IN_EGRESS, LEVEL_ON, e.GetEvent(EV_EGRESS));
        egressWatch_ = watch < CLiner::kInletFull ? watch : 0;
      }
      e.Goto(OUTLETSTEP_RELEASESOLDOWN);
      return;
    case OUTLETSTEP_RELEASESOLDOWN:
      m.SetOutput(OUT_RELEASER, true);
      e.TimedWait(cylinder_, OUTLETSTEP_RELEASECHECK, OUTLETSTEP_ALARM8, step,
                  "Task fail - release stepper down.\r\n");
      return;
    case OUTLETSTEP_RELEASECHECK:
      // With the releaser down the carriage should be empty, so a label sensor still ON means the
      // device did not drop. Resuming repeats this check.
      if (m.GetInput(IN_LABEL)) {
        Log("release fail - label sensor checked!\r\n", LOG_ALARM);
        e.SetResume(OUTLETSTEP_RELEASECHECK);
        e.Goto(OUTLETSTEP_ALARM13);
      } else {
        e.Goto(OUTLETSTEP_EGRESSCAPTURE);
      }
      return;
    case OUTLETSTEP_EGRESSCAPTURE:
      EgressCapture();
      return;
    case OUTLETSTEP_RELEASESOLUP:
      m.SetOutput(OUT_RELEASER, false);
      e.Goto(OUTLETSTEP_INCTUBESCORE);
      return;
    case OUTLETSTEP_INCTUBESCORE:
      if (e.Pilot()) {
        e.Goto(OUTLETSTEP_IDLECHECK);
      } else {
        m.IncTubeScore(tube_);
        e.Goto(OUTLETSTEP_COMBACKTRANSFER);
      }
      return;
    case OUTLETSTEP_COMBACKTRANSFER:
      Order(1, true);
      e.InputWait(IN_R_MOVE, 1, tube_ * transfer_, OUTLETSTEP_REMOVEMODE, OUTLETSTEP_ALARM9, step,
                  "Task fail - transfer comback.\r\n");
      return;
    case OUTLETSTEP_REMOVEMODE:
      Order(0, false);
      if (Status(STATUS_OUTLETONLY)) {
        // The mode holds for one device. The flag has to be off before Start is pressed, or the
        // next device would be sent to TUBE_FAIL as well.
        m.SetStatus(STATUS_OUTLETONLY, false);
        // Parked before the press is posted: a Start that finds the outlet
        // still under way would pause instead of starting the normal run.
        e.Park(OUTLETSTEP_WAITRESULT);
        m.PostStart();
      } else {
        e.Goto(OUTLETSTEP_WAITRESULT);
      }
      return;
    case OUTLETSTEP_ALARM5:
    case OUTLETSTEP_ALARM6:
    case OUTLETSTEP_ALARM7:
    case OUTLETSTEP_ALARM8:
    case OUTLETSTEP_ALARM9:
    case OUTLETSTEP_ALARM10:
    case OUTLETSTEP_ALARM12:
    case OUTLETSTEP_ALARM13:
      if (step == OUTLETSTEP_ALARM7) Log("The device was not pushed.\r\n", LOG_ALARM);
      // Alarm 9 is also reached from a timed-out wait in step 5, where retry_ has already counted
      // up. Clearing it gives the resumed attempt its full number of tries.
      if (step == OUTLETSTEP_ALARM9) retry_ = 0;
      m.AlarmStop(step - OUTLETSTEP_ALARM5 + 5);  // steps 47..55 raise codes 5..13
      e.Goto(0);
      return;
    case OUTLETSTEP_CLOSE:
      RestOutputs();
      e.ResetStack();
      m.SetStatus(STATUS_OUTLETCLOSED, true);
      return;
    default:  // never entered
      e.Goto(OUTLETSTEP_WAITRESULT);
      return;
  }
}

void COutlet::EgressCapture() {
  IHandlingMachine& m = machine_;
  CStepEngine& e = engine_;
  // The wait is cut into slices of egressWaitMs so that a pause is noticed. When a slice ends
  // without the event, stop is looked at first, then the sensor, and only a dark sensor counts as
  // a lost device. Shutdown returns with the step unchanged.
  const int event = e.WaitOne(EV_EGRESS, pacing_.egressWaitMs);
  if (event == EV_SHUTDOWN) return;
  if (event == EV_EGRESS) {
    e.GetEvent(EV_EGRESS).Reset();
    e.TimedWait(capture_, OUTLETSTEP_RELEASESOLUP, OUTLETSTEP_ALARM8, OUTLETSTEP_RELEASESOLUP,
                "Task fail - egress capture.\r\n");
  } else if (e.GetEvent(EV_STOP).IsSet()) {
    e.GetEvent(EV_STOP).Reset();
    e.Park(OUTLETSTEP_EGRESSCAPTURE);
  } else if (m.GetInput(IN_EGRESS)) {
    // the device is still in front of the sensor: look again
  } else {
    if (egressWatch_ != 0) m.KILLINLET(egressWatch_);
    Log("Can't capture the device.\r\n", LOG_ALARM);
    // Resuming goes on with raising the releaser instead of looking for the device a second time.
    e.SetResume(OUTLETSTEP_RELEASESOLUP);
    e.Goto(OUTLETSTEP_ALARM13);
  }
  egressWatch_ = 0;
}

void COutlet::LabelStep(uint32_t step) {
  IHandlingMachine& m = machine_;
  CStepEngine& e = engine_;
  switch (step) {
    case OUTLETSTEP_LABELSSCHECK:
      // A missing device gets two chances. The first miss sets labelMiss_ and raises alarm 10,
      // which resumes at this same step; a second miss in a row returns to waiting for the next
      // result.
      if (m.GetInput(IN_LABEL)) {
        labelMiss_ = false;
        e.Goto(Option(INTERFACE_LABELING) ? OUTLETSTEP_LABELPICKDOWN : OUTLETSTEP_GETTUBETICKET);
      } else if (labelMiss_) {
        labelMiss_ = false;
        e.Goto(OUTLETSTEP_WAITRESULT);  // the device is given up
      } else {
        Log("Not found device from the label-sensor.\r\n", LOG_ALARM);
        e.SetResume(OUTLETSTEP_LABELSSCHECK);
        labelMiss_ = true;
        e.Goto(OUTLETSTEP_ALARM10);
      }
      return;
    case OUTLETSTEP_LABELPICKDOWN:
      m.SetOutput(OUT_LABEL_PICKUP, true);
      e.TimedWait(cylinder_, OUTLETSTEP_VACCUMON, OUTLETSTEP_ALARM8, step,
                  "Task fail - lable gripper down.\r\n");
      return;
    case OUTLETSTEP_VACCUMON:
      m.SetOutput(OUT_VACUUM, true);
      e.TimedWait(vacuum_, OUTLETSTEP_LABELPICKUP, OUTLETSTEP_ALARM8, step,
                  "Task fail - vaccum on.\r\n");
      return;
    case OUTLETSTEP_LABELPICKUP:
      m.SetOutput(OUT_LABEL_PICKUP, false);
      e.TimedWait(cylinder_, OUTLETSTEP_LABELHOLDCHECK, OUTLETSTEP_ALARM8, step,
                  "Task fail - lable gripper up.\r\n");
      return;
    case OUTLETSTEP_LABELHOLDCHECK:
      if (m.GetInput(IN_VACUUM)) {
        retry_ = 0;
        retry2_ = 0;
        // Two nested counters lead here or to the alarm: retry_ counts picks in a series, retry2_
        // the series. With repeat_ = 2 a series is three misses, a fresh label is fed after the
        // first and second series, and the ninth miss raises alarm 12. Both counters are 0 again
        // on each way out.
        e.Goto(OUTLETSTEP_LABELTRANSFER);
      } else if (++retry_ <= repeat_) {  // pick again, the vacuum stays on
        e.TimedWait(sliderWait_, OUTLETSTEP_LABELPICKDOWN, OUTLETSTEP_ALARM8,
                    OUTLETSTEP_LABELPICKDOWN, "Task fail - lable pickup delay.\r\n");
      } else {
        retry_ = 0;
        if (++retry2_ <= repeat_) {  // a fresh label for the next series
          FeedLabel();
          e.TimedWait(2 * sliderWait_, OUTLETSTEP_LABELPICKDOWN, OUTLETSTEP_ALARM8,
                      OUTLETSTEP_LABELPICKDOWN, "Task fail - lable feed delay.\r\n");
        } else {
          retry2_ = 0;
          Log("Can't pickup the label.\r\n", LOG_ALARM);
          m.SetOutput(OUT_VACUUM, false);
          e.SetResume(OUTLETSTEP_LABELPICKDOWN);
          e.Goto(OUTLETSTEP_ALARM12);
        }
      }
      return;
    case OUTLETSTEP_LABELTRANSFER:
      if (m.GetInput(IN_PASTE_UP)) {
        m.SetOutput(OUT_LB_TRANS_L, true);
        m.SetOutput(OUT_LB_TRANS_R, false);
        e.TimedWait(labelling_, OUTLETSTEP_LABELPASTEDOWN, OUTLETSTEP_ALARM8, step,
                    "Task fail - transfer for labeling.\r\n");
      } else {
        e.Goto(OUTLETSTEP_LABELPASTEDOWN);
      }
      return;
    case OUTLETSTEP_LABELPASTEDOWN:
      // Pressing down makes sense only with a device on the carriage. Without one the paste output
      // stays off, which step 21 finds out by reading it back.
      if (m.GetInput(IN_LABEL)) {
        m.SetOutput(OUT_LB_TRANS_L, false);
        m.SetOutput(OUT_LABEL_PASTE, true);
        e.InputWait(IN_PASTE_DOWN, 1, paster_, OUTLETSTEP_LABELFEED, OUTLETSTEP_ALARM8, step,
                    "Task fail - label paste down.\r\n");
      } else {
        e.Goto(OUTLETSTEP_LABELFEED);
      }
      return;
    case OUTLETSTEP_LABELFEED:
      FeedLabel();  // printed now, picked for the next device
      e.Goto(OUTLETSTEP_VACCUMOFF);
      return;
    case OUTLETSTEP_VACCUMOFF:
      // The paste cylinder is still down at this point, so the label is let go while pressed on
      // the device, and pasterWait_ passes before the cylinder lifts.
      m.SetOutput(OUT_VACUUM, false);
      e.TimedWait(pasterWait_, OUTLETSTEP_LABELPASTEUP, OUTLETSTEP_ALARM12, step,
                  "Task fail - vaccum off.\r\n");
      return;
    case OUTLETSTEP_LABELPASTEUP:
      // If step 18 skipped the pasting there is no upward stroke to wait for, and the sequence
      // moves straight on.
      if (m.ReadOutput(OUT_LABEL_PASTE)) {
        m.SetOutput(OUT_LABEL_PASTE, false);
        e.InputWait(IN_PASTE_UP, 1, paster_, OUTLETSTEP_LABELTRANSFERBACK, OUTLETSTEP_ALARM8, step,
                    "Task fail - label paste up.\r\n");
      } else {
        e.Goto(OUTLETSTEP_LABELTRANSFERBACK);
      }
      return;
    case OUTLETSTEP_LABELTRANSFERBACK:
      m.SetOutput(OUT_LB_TRANS_L, false);
      m.SetOutput(OUT_LB_TRANS_R, true);
      e.Goto(OUTLETSTEP_GETTUBETICKET);
      return;
  }
}

}  // namespace taviro
