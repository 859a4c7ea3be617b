#pragma once
// CSupply, the supply worker: feeds devices from the input tube into the
// programming socket. The escapement (holder and dropper) releases one device
// to the queue position; the stopper lets it pass and the slider pushes it
// onto the socket; the gripper closes the socket and the socket state becomes
// SOCKET_LOADED, which hands the device to programming. The outlet later sets
// SOCKET_EMPTY, and the supply loads the next one.
//
// Threads: the supply's own thread runs the steps. SetGo, Close, GetStep and
// LoadTimes come from the machine worker (console or worker threads).

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/LinerWorkers.h"
#include "core/Worker.h"
#include "handling/HandlingMachine.h"
#include "handling/StepEngine.h"

namespace taviro {

enum : uint32_t {
  SUPPLYSTEP_QUEUECHECK = 1,
  SUPPLYSTEP_HOLDERPULL = 2,
  SUPPLYSTEP_DROPPERPULL = 3,
  SUPPLYSTEP_DROPPERPUSH = 4,
  SUPPLYSTEP_HOLDERPUSH = 5,
  SUPPLYSTEP_QUEUEWAIT = 6,
  SUPPLYSTEP_QUEUERESULT = 7,
  SUPPLYSTEP_FEED = 9,  // 9 and 10
  SUPPLYSTEP_LOADCHECK = 11,
  SUPPLYSTEP_STOPPERPULL = 12,
  SUPPLYSTEP_STOPPERPUSH = 13,
  SUPPLYSTEP_SLIDERPULL = 14,
  SUPPLYSTEP_SLIDERPUSH = 15,
  SUPPLYSTEP_LOADWAIT = 16,
  SUPPLYSTEP_GRIPPERPULL = 17,
  SUPPLYSTEP_LOADED = 18,
  SUPPLYSTEP_TIMEDWAIT = 22,
  SUPPLYSTEP_TIMEDWAITING = 23,
  SUPPLYSTEP_INPUTWAIT = 24,
  SUPPLYSTEP_INPUTWAITING = 25,
  SUPPLYSTEP_RETURN = 26,
  SUPPLYSTEP_FAILRETURN = 27,
  SUPPLYSTEP_TIMERFAIL = 28,
  SUPPLYSTEP_ALARM4 = 32,
  SUPPLYSTEP_ALARM3 = 35,
  SUPPLYSTEP_CLOSE = 36,
  SUPPLYSTEP_LAST = 37,
};

// Supply times (ms) and the retry count, as LoadTimes took them.
struct SupplyTimes {
  uint32_t holder = 500;
  uint32_t dropper = 800;
  uint32_t stopper = 250;
  uint32_t slider = 300;
  uint32_t sliderWait = 600;
  uint32_t gripper = 350;
  uint32_t repeat = 3;
};

class CSupply final : public CWorker, public IHandlingWorker, private IStepSequence {
 public:
  // The console's worker: owner of the log lines and machine are the machine worker.
  CSupply(CLiner& liner, UiLoop& ui);
  // Tests: any machine and log owner.
  CSupply(IHandlingMachine& machine, ILogSink& owner);
  ~CSupply() override;

  // Stores the machine (done by the constructors), resets the events, loads the times.
  void Init();

  bool Takeoff() override { return CWorker::Takeoff(); }
  void LoadTimes() override;
  uint32_t GetStep() const override { return engine_.GetStep(); }
  void SetGo(bool go) override;
  // The machine ends or initialises a run. A queue-empty alarm of the last run
  // is over: the next run releases devices from the input tube again.
  void Close() override {
    queueEmpty_ = false;
    engine_.Close();
  }

  // How long step 1 looks for a pause before it checks the queue (ms). Tests
  // shorten it; set it before Takeoff.
  void SetQueuePoll(uint32_t ms) { queuePollMs_ = ms; }

  SupplyTimes Times() const;
  uint32_t ResumeStep() const { return engine_.ResumeStep(); }
  void SetWaitProbe(IWaitProbe* probe) { engine_.SetWaitProbe(probe); }  // before Takeoff
  uint32_t Depth() const { return engine_.Depth(); }
  bool QueueEmpty() const { return queueEmpty_.load(); }

 protected:
  void Run() override;

 private:
  void RunStep(uint32_t step) override;
  void RestOutputs() override;
  void LoadCheck();
  void CloseSupply();
  bool Status(uint32_t flags) const { return (machine_.GetStatus() & flags) != 0; }

  std::unique_ptr<IHandlingMachine> ownMachine_;
  IHandlingMachine& machine_;
  CStepEngine engine_;

  std::atomic<uint32_t> holder_, dropper_, stopper_, slider_, sliderWait_, gripper_, repeat_;
  std::atomic<bool> queueEmpty_{false};
  uint32_t queuePollMs_ = 500;
  uint32_t retry_ = 0;  // supply thread only
};

}  // namespace taviro
