#pragma once
// A whole handler on the twin: simulated cards, the twin on its runner
// thread, the machine worker with the real supply and outlet, and a console
// stand-in whose programming is instant and follows a fixed pass/fail
// pattern. Tests and benchmarks build one; the thread that constructs it is
// the console's loop thread and must call everything here.

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/Settings.h"
#include "core/Liner.h"
#include "core/cards/SimCards.h"
#include "handling/LabelFeed.h"
#include "handling/Outlet.h"
#include "handling/Supply.h"
#include "platform/UiLoop.h"
#include "twin/HandlerTwin.h"
#include "twin/TwinRunner.h"

namespace taviro {

struct TwinLineSettings {
  TwinMechanics mechanics;
  double scale = 1;  // model ms per real ms
  std::array<int32_t, TIMES_COUNT> times = DefaultTimes();
  uint32_t options = INTERFACE_LABELING;
  uint32_t queuePollMs = 500;  // the supply's step 1
  COutlet::Pacing pacing;
  IWaitProbe* probe = nullptr;  // sees every timed wait of both sequences
  // The supply and outlet exactly as the console makes them (AddHandlingWorkers):
  // the fixed waits, probe and alarm recording above do not apply.
  bool consoleWorkers = false;
};

// The mechanical ideal of one device cycle in steady running (ms): the waits
// the sequences command on the critical path plus the twin's own answer times
// (strokes and sensors that an input wait waits for, carriage travel), with
// no time lost anywhere else: the outlet opens the socket and pushes the
// device off, then labels it (when labelled), carries it to the tube, drops
// it, captures it and comes back, while the supply loads the next device;
// whichever of the two is longer after the socket is free sets the pace.
uint32_t IdealCycleMs(const TwinLineSettings& settings, bool labelled, int tube);

// The console as the machine worker sees it. Each device that becomes
// SOCKET_LOADED is programmed at once: it passes or fails by the pattern
// (beyond the pattern it passes). The label printer is a port that feeds
// the twin's printer.
class CTwinConsole final : public IMachineConsole, public ILabelPort {
 public:
  CTwinConsole(CHandlerTwin& twin, const TwinLineSettings& settings);

  CLiner* liner = nullptr;
  std::vector<bool> pattern;  // set before the run
  std::atomic<uint32_t> options;
  std::atomic<bool> pilotAnswer{false};
  std::atomic<bool> cycleEnd{false};  // the Cycle End button
  std::atomic<int> programmed{0};
  std::atomic<int> runEnded{0};
  std::atomic<int> starts{0};  // presses of Start that reached the console
  std::atomic<bool> ready{false};

  std::array<int32_t, TIMES_COUNT> GetTimes() const override { return times_; }
  uint32_t GetOptions() const override { return options.load(); }
  uint32_t GetSocketState() const override { return socket_.load(); }
  void SetSocketState(uint32_t state) override;
  bool IsEmergencyPressed() const override { return false; }
  bool IsCycleEndPressed() const override { return cycleEnd.load(); }
  bool IsTubeEndPressed() const override { return false; }
  void PressStart() override;
  void PressEmergency() override;
  void ReleaseEmergency() override {}
  void RunEnded() override { ++runEnded; }
  void MachineReady() override { ready = true; }
  bool AskYesNo(std::string_view, std::string_view) override { return pilotAnswer.load(); }
  void SetTubeCount(uint32_t, uint32_t) override {}
  void SetTubePresent(uint32_t, bool) override {}
  void SetLampMirror(uint32_t, uint32_t) override {}
  void LabelFeed() override { SendLabelFeed(this); }

  bool Send(std::string_view bytes) override;  // the label printer's port
  std::string Printed() const;

  void Log(std::string_view text, int32_t level) override;
  std::vector<std::string> Lines() const;      // "<level> <text>"
  bool Logged(const std::string& line) const;  // one of Lines()

 private:
  CHandlerTwin& twin_;
  const std::array<int32_t, TIMES_COUNT> times_;
  std::atomic<uint32_t> socket_{SOCKET_EMPTY};
  mutable std::mutex mutex_;
  std::string printed_;
  std::vector<std::string> lines_;
};

// The machine worker as a sequence sees it, recording the alarm codes the
// sequence raises.
class CAlarmRecorder final : public IHandlingMachine {
 public:
  explicit CAlarmRecorder(std::unique_ptr<IHandlingMachine> machine) : m_(std::move(machine)) {}
  std::vector<uint32_t> Codes() const;

  void AlarmStop(uint32_t code) override;
  uint32_t GetInput(uint32_t p) const override { return m_->GetInput(p); }
  void SetOutput(uint32_t p, bool on) override { m_->SetOutput(p, on); }
  uint32_t ReadOutput(uint32_t p) override { return m_->ReadOutput(p); }
  TimerId Trigger(uint32_t ms, Event& e) override { return m_->Trigger(ms, e); }
  void KillTrigger(TimerId id) override { m_->KillTrigger(id); }
  uint32_t SETINLET(uint32_t p, uint32_t l, Event& e) override { return m_->SETINLET(p, l, e); }
  void KILLINLET(uint32_t i) override { m_->KILLINLET(i); }
  uint32_t GetStatus() const override { return m_->GetStatus(); }
  void SetStatus(uint32_t f, bool on) override { m_->SetStatus(f, on); }
  void QueueAlarm(bool raise) override { m_->QueueAlarm(raise); }
  int32_t GetTime(TimesIndex i) const override { return m_->GetTime(i); }
  uint32_t GetOptions() const override { return m_->GetOptions(); }
  uint32_t GetSocketState() const override { return m_->GetSocketState(); }
  void SetSocketState(uint32_t s) override { m_->SetSocketState(s); }
  void OrderTransfer(uint32_t c) override { m_->OrderTransfer(c); }
  uint32_t ChooseTube(bool passed) const override { return m_->ChooseTube(passed); }
  int32_t TubeScore(uint32_t t) const override { return m_->TubeScore(t); }
  void IncTubeScore(uint32_t t) override { m_->IncTubeScore(t); }
  void LabelFeed() override { m_->LabelFeed(); }
  void PostStart() override { m_->PostStart(); }

 private:
  std::unique_ptr<IHandlingMachine> m_;
  mutable std::mutex mutex_;
  std::vector<uint32_t> codes_;
};

class CTwinLine {
 public:
  CTwinLine(const TwinLineSettings& settings, HeadlessUiLoop& ui);
  ~CTwinLine();  // stops the twin, then the machine worker ends its workers

  // Start-up as the console does it, with the machine's window timers for
  // initialisation, motor reset and homing driven at once. false when the
  // machine did not come up or the carriage did not home.
  bool PowerUp();

  // Serves the console loop until pred holds; false after timeoutMs, which is
  // generous: it only bounds a run that went wrong, on a loaded machine too.
  bool Until(const std::function<bool()>& pred, int32_t timeoutMs = 30000);
  bool BothParked() const { return supply->GetStep() == 0 && outlet->GetStep() == 0; }
  std::vector<uint32_t> AlarmCodes() const;  // supply's, then outlet's (none for console workers)
  size_t InTubes() const;                    // devices in the twin's five tubes
  void PressCycleEnd();                      // as the console's Cycle End button
  // Presses Cycle End once `devices` were programmed and waits for the run's end.
  bool CycleEndAfter(int devices, int32_t timeoutMs = 30000);

  HeadlessUiLoop& ui;
  SimCardBank cards;
  CHandlerTwin twin;
  CTwinRunner runner;
  CTwinConsole console;
  std::unique_ptr<CAlarmRecorder> supplyMachine, outletMachine;
  CSupply* supply = nullptr;  // owned by the machine worker
  COutlet* outlet = nullptr;
  CLiner liner;

 private:
  LinerWorkerFactory Factory(const TwinLineSettings& settings);
};

}  // namespace taviro
