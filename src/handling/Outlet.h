#pragma once
// COutlet, the outlet worker: takes the programmed device out of the socket
// and sorts it. It polls the socket state every 100 ms; on a final result it
// opens the socket, pushes the device onto the transfer carriage (the blower
// helps), frees the socket for the supply, labels a passed device, moves the
// carriage to the tube the tube table chooses, drops the device, checks that
// the egress sensor saw it, counts it in and brings the carriage back.
//
// Threads: the outlet's own thread runs the steps. SetGo, Close,
// SetResumeIfIdle, PulseResult, GetStep and LoadTimes come from the machine
// worker (console or worker threads); EV_EGRESS is set by the machine's scan.

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/LinerWorkers.h"
#include "core/Worker.h"
#include "handling/HandlingMachine.h"
#include "handling/StepEngine.h"

namespace taviro {

enum : uint32_t {
  OUTLETSTEP_WAITRESULT = 1,
  OUTLETSTEP_IDLECHECK = 2,
  OUTLETSTEP_GRIPPEROFF = 4,
  OUTLETSTEP_READYTRANSFER = 5,
  OUTLETSTEP_LOADERSOLDOWN = 6,
  OUTLETSTEP_AGAINLOADSSCHECK = 7,
  OUTLETSTEP_LOADBLOWER = 8,
  OUTLETSTEP_LOADBLOWERON = 9,
  OUTLETSTEP_LOADBLOWEROFF = 10,
  OUTLETSTEP_LOADERSOLUP = 11,
  OUTLETSTEP_LABELSSCHECK = 12,
  OUTLETSTEP_LABELPICKDOWN = 13,
  OUTLETSTEP_VACCUMON = 14,
  OUTLETSTEP_LABELPICKUP = 15,
  OUTLETSTEP_LABELHOLDCHECK = 16,
  OUTLETSTEP_LABELTRANSFER = 17,
  OUTLETSTEP_LABELPASTEDOWN = 18,
  OUTLETSTEP_LABELFEED = 19,
  OUTLETSTEP_VACCUMOFF = 20,
  OUTLETSTEP_LABELPASTEUP = 21,
  OUTLETSTEP_LABELTRANSFERBACK = 22,
  OUTLETSTEP_GETTUBETICKET = 23,
  OUTLETSTEP_TUBESCORECHECK = 24,
  OUTLETSTEP_EGRESSIS = 25,
  OUTLETSTEP_RELEASESOLDOWN = 26,
  OUTLETSTEP_RELEASECHECK = 27,
  OUTLETSTEP_EGRESSCAPTURE = 28,
  OUTLETSTEP_RELEASESOLUP = 29,
  OUTLETSTEP_INCTUBESCORE = 30,
  OUTLETSTEP_COMBACKTRANSFER = 31,
  OUTLETSTEP_REMOVEMODE = 32,
  OUTLETSTEP_SCANSOCKETWASEMPTY = 33,
  OUTLETSTEP_TIMEDWAIT = 37,
  OUTLETSTEP_TIMEDWAITING = 38,
  OUTLETSTEP_INPUTWAIT = 39,
  OUTLETSTEP_INPUTWAITING = 40,
  OUTLETSTEP_RETURN = 41,
  OUTLETSTEP_FAILRETURN = 42,
  OUTLETSTEP_TIMERFAIL = 43,
  OUTLETSTEP_ALARM5 = 47,
  OUTLETSTEP_ALARM6 = 48,
  OUTLETSTEP_ALARM7 = 49,
  OUTLETSTEP_ALARM8 = 50,
  OUTLETSTEP_ALARM9 = 51,
  OUTLETSTEP_ALARM10 = 52,
  OUTLETSTEP_ALARM12 = 54,
  OUTLETSTEP_ALARM13 = 55,
  OUTLETSTEP_CLOSE = 56,
  OUTLETSTEP_LAST = 57,
};

class COutlet final : public CWorker, public IHandlingWorker, private IStepSequence {
 public:
  static constexpr int kEventCount = 7;  // the sequence events and EV_EGRESS

  // The outlet's fixed waits (ms). Tests shorten them; set them before Takeoff.
  struct Pacing {
    uint32_t pollMs = 100;         // socket poll of steps 1 and 2
    uint32_t orderSettleMs = 100;  // after a transfer order, before waiting for R-MOVE
    uint32_t egressWaitMs = 1000;  // step 28 looks for a pause this often
  };

  COutlet(CLiner& liner, UiLoop& ui);
  COutlet(IHandlingMachine& machine, ILogSink& owner);  // tests
  ~COutlet() override;

  void Init();  // resets the events, loads the times

  bool Takeoff() override { return CWorker::Takeoff(); }
  void LoadTimes() override;
  uint32_t GetStep() const override { return engine_.GetStep(); }
  void SetGo(bool go) override;
  void Close() override { engine_.Close(); }
  void SetResumeIfIdle(uint32_t step) override { engine_.SetResumeIfIdle(step); }
  void PulseResult() override;

  // GRIPPER, LOADER, RELEASER, VACCUM, LB TRANS L., LABEL PICKUP and LABEL
  // PASTE OFF, LB TRANS R. ON: the outlet at rest.
  void RestOutputs() override;

  uint32_t ResumeStep() const { return engine_.ResumeStep(); }
  void SetWaitProbe(IWaitProbe* probe) { engine_.SetWaitProbe(probe); }  // before Takeoff
  uint32_t Depth() const { return engine_.Depth(); }
  void SetPacing(const Pacing& pacing) { pacing_ = pacing; }

 protected:
  void Run() override;

 private:
  void RunStep(uint32_t step) override;
  void OnStackLost() override { RestOutputs(); }
  void LabelStep(uint32_t step);
  void EgressCapture();
  void FeedLabel();
  void PulseEgress();
  void Order(uint32_t code, bool settle);
  bool Option(uint32_t bit) const { return (machine_.GetOptions() & bit) != 0; }
  bool Status(uint32_t flags) const { return (machine_.GetStatus() & flags) != 0; }

  std::unique_ptr<IHandlingMachine> ownMachine_;
  IHandlingMachine& machine_;
  CStepEngine engine_;

  std::atomic<uint32_t> gripper_, cylinder_, blower_, transfer_, labelling_, paster_, sliderWait_,
      vacuum_, pasterWait_, capture_, repeat_;

  Pacing pacing_;

  // Outlet thread only.
  uint32_t result_ = 2;
  uint32_t tube_ = 0;
  uint32_t retry_ = 0;
  uint32_t retry2_ = 0;
  bool labelMiss_ = false;
  int32_t score_ = 0;
  uint32_t egressWatch_ = 0;
};

}  // namespace taviro
