/*
 * Adapter and wiring between the handling sequences and the machine worker. The adapter passes
 * each call straight to CLiner and keeps no state of its own; only the Start press takes another
 * route, through the console loop. The factory entries set here build the supply and outlet
 * workers once a CLiner exists to give them. The adapter holds plain references, so the liner and
 * the loop must outlive it.
 */
#include "handling/HandlingMachine.h"

#include "core/Liner.h"
#include "handling/Outlet.h"
#include "handling/Supply.h"
#include "platform/UiLoop.h"

namespace taviro {

namespace {

class CLinerHandlingMachine final : public IHandlingMachine {
 public:
  CLinerHandlingMachine(CLiner& liner, UiLoop& ui) : liner_(liner), ui_(ui) {}

  uint32_t GetInput(uint32_t point) const override { return liner_.GetInput(point); }
  void SetOutput(uint32_t point, bool on) override { liner_.SetOutput(point, on); }
  uint32_t ReadOutput(uint32_t point) override { return liner_.ReadOutput(point); }
  TimerId Trigger(uint32_t ms, Event& event) override { return liner_.Trigger(ms, event); }
  void KillTrigger(TimerId id) override { liner_.KillTrigger(id); }
  uint32_t SETINLET(uint32_t point, uint32_t level, Event& event) override {
    return liner_.SETINLET(point, level, event);
  }
  void KILLINLET(uint32_t index) override { liner_.KILLINLET(index); }
  uint32_t GetStatus() const override { return liner_.GetStatus(); }
  void SetStatus(uint32_t flags, bool on) override { liner_.SetStatus(flags, on); }
  void AlarmStop(uint32_t code) override { liner_.AlarmStop(code); }
  void QueueAlarm(bool raise) override { liner_.QueueAlarm(raise); }
  int32_t GetTime(TimesIndex index) const override { return liner_.GetTime(index); }
  uint32_t GetOptions() const override { return liner_.GetOptions(); }
  uint32_t GetSocketState() const override { return liner_.GetSocketState(); }
  void SetSocketState(uint32_t state) override { liner_.SetSocketState(state); }
  void OrderTransfer(uint32_t code) override { liner_.OrderTransfer(code); }
  uint32_t ChooseTube(bool passed) const override { return liner_.ChooseTube(passed); }
  int32_t TubeScore(uint32_t tube) const override { return liner_.TubeScore(tube); }
  void IncTubeScore(uint32_t tube) override { liner_.IncTubeScore(tube); }
  void LabelFeed() override { liner_.LabelFeed(); }
  void PostStart() override {
    // The queued lambda refers to the CLiner and not to this adapter, so it stays valid if the
    // adapter is destroyed first. The liner must still exist when the loop runs it.
    CLiner& liner = liner_;
    ui_.Post([&liner] { liner.Console().PressStart(); });
  }

 private:
  CLiner& liner_;
  UiLoop& ui_;
};

}  // namespace

std::unique_ptr<IHandlingMachine> MakeLinerHandlingMachine(CLiner& liner, UiLoop& ui) {
  return std::make_unique<CLinerHandlingMachine>(liner, ui);
}

void AddHandlingWorkers(LinerWorkerFactory& factory, UiLoop& ui) {
  // The lambdas run after this function has returned, so they keep a pointer to the loop. The loop
  // must outlive the factory's use and the outlet made with it, which keeps a reference.
  UiLoop* loop = &ui;
  factory.supply = [loop](CLiner& liner) -> std::unique_ptr<IHandlingWorker> {
    return std::make_unique<CSupply>(liner, *loop);
  };
  factory.outlet = [loop](CLiner& liner) -> std::unique_ptr<IHandlingWorker> {
    return std::make_unique<COutlet>(liner, *loop);
  };
}

}  // namespace taviro
