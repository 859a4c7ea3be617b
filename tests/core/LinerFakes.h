/*
 * Lets a test drive a real CLiner without hardware, windows or real worker sequences. LinerRig
 * builds the liner with a factory whose products are the fakes below; what the liner reads is set
 * in public fields beforehand, and what it does is found in counters, lists and the bank's
 * outputs. Fields that several threads may touch are atomic or guarded by a mutex. A test calls
 * Make, then Init on the result, and only then uses the worker pointers.
 */
#pragma once
// Test doubles around the machine worker: a console that records what the
// machine tells it, a loop whose window timers the test fires by hand, and
// supply/outlet/voice workers that only count calls.

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/Liner.h"
#include "core/cards/SimCards.h"

namespace taviro::test {

// Answers the machine's questions from fields the test sets and stores its calls. Presses are only
// counted and not passed on to the liner, so PressStart here starts nothing.
class RecordingConsole : public IMachineConsole {
 public:
  struct Line {
    std::string text;
    int32_t level;
  };

  // --- IMachineConsole ---
  void Log(std::string_view text, int32_t level) override {
    std::lock_guard lock(mutex);
    lines.push_back({std::string(text), level});
  }
  std::array<int32_t, TIMES_COUNT> GetTimes() const override {
    std::lock_guard lock(mutex);
    // Hands out a copy made under the lock, so a later change to times reaches the liner only when
    // it asks again.
    return times;
  }
  uint32_t GetOptions() const override { return options.load(); }
  uint32_t GetSocketState() const override { return socket.load(); }
  void SetSocketState(uint32_t state) override { socket.store(state); }
  bool IsEmergencyPressed() const override { return emergencyButton.load(); }
  bool IsCycleEndPressed() const override { return cycleEndButton.load(); }
  bool IsTubeEndPressed() const override { return tubeEndButton.load(); }
  void PressStart() override { ++startPresses; }
  void PressEmergency() override { ++emergencyPresses; }
  void ReleaseEmergency() override { ++emergencyReleases; }
  void RunEnded() override { ++runEnded; }
  void MachineReady() override { ++machineReady; }
  bool AskYesNo(std::string_view text, std::string_view caption) override {
    std::lock_guard lock(mutex);
    // Caption and text are joined by a bar, as in "Quorin|Empty queue...", so one comparison
    // covers both.
    questions.push_back(std::string(caption) + "|" + std::string(text));
    return answerYes;
  }
  void SetTubeCount(uint32_t tube, uint32_t count) override {
    std::lock_guard lock(mutex);
    tubeCounts.emplace_back(tube, count);
  }
  void SetTubePresent(uint32_t tube, bool present) override {
    std::lock_guard lock(mutex);
    tubePresence.emplace_back(tube, present);
  }
  // The shift binds tighter than the or: lamps 0x05 with mask 0x0F is stored as 0x0F05. Lamps must
  // fit into the low eight bits to stay apart from the mask.
  void SetLampMirror(uint32_t lamps, uint32_t mask) override { mirror.store(lamps | mask << 8); }
  void LabelFeed() override { ++labelFeeds; }

  // --- for the test ---
  std::string Text() const {  // every log text joined, levels dropped
    std::lock_guard lock(mutex);
    std::string all;
    for (const Line& l : lines) all += l.text;
    return all;
  }
  // Matches one whole Log call, line end included. Text put together from several calls has to be
  // checked with Text.
  bool Has(std::string_view text, int32_t level) const {
    std::lock_guard lock(mutex);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const Line& l) { return l.text == text && l.level == level; });
  }
  void ClearLog() {
    std::lock_guard lock(mutex);
    lines.clear();
  }

  // Mutable because const methods lock it too. It is not recursive, so a method holding it must
  // not call another one that locks.
  mutable std::mutex mutex;
  std::vector<Line> lines;
  std::array<int32_t, TIMES_COUNT> times = DefaultTimes();
  std::vector<std::string> questions;
  bool answerYes = true;
  std::vector<std::pair<uint32_t, uint32_t>> tubeCounts;
  std::vector<std::pair<uint32_t, bool>> tubePresence;
  std::atomic<uint32_t> options{0};
  std::atomic<uint32_t> socket{SOCKET_EMPTY};
  std::atomic<bool> emergencyButton{false}, cycleEndButton{false}, tubeEndButton{false};
  std::atomic<int> startPresses{0}, emergencyPresses{0}, emergencyReleases{0};
  std::atomic<int> runEnded{0}, machineReady{0}, labelFeeds{0};
  std::atomic<uint32_t> mirror{0};
};

// Window timers are kept, not run: the test fires them with Fire. Send and
// Post run at once on the calling thread.
class ManualUiLoop : public UiLoop {
 public:
  void SetTimer(const void*, uint32_t id, uint32_t periodMs, TimerHandler handler) override {
    std::lock_guard lock(mutex_);
    // Setting a running id again replaces its period and handler. The owner pointer is ignored, so
    // two owners must not use the same id.
    timers_[id] = {periodMs, std::move(handler)};
  }
  void KillTimer(const void*, uint32_t id) override {
    std::lock_guard lock(mutex_);
    timers_.erase(id);
  }
  void Send(std::function<void()> fn) override { fn(); }
  void Post(std::function<void()> fn) override { fn(); }
  // Fits Send and Post, which run on whatever thread calls them.
  bool IsLoopThread() const override { return true; }
  int WaitAnyServing(std::span<Event* const> events, int32_t timeoutMs) override {
    return WaitAny(events, timeoutMs);
  }

  bool Running(uint32_t id) const {
    std::lock_guard lock(mutex_);
    return timers_.count(id) != 0;
  }
  uint32_t Period(uint32_t id) const {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    // 0 stands for a timer that is not running.
    return it == timers_.end() ? 0 : it->second.first;
  }
  // One tick of timer id, if it runs; false when it does not.
  bool Fire(uint32_t id) {
    // The handler is copied and called after the lock is released. Handlers set and kill timers
    // themselves, which would deadlock on mutex_ if it were still held, and the copy survives the
    // erasing of its own entry.
    TimerHandler handler;
    {
      std::lock_guard lock(mutex_);
      auto it = timers_.find(id);
      if (it == timers_.end()) return false;
      handler = it->second.second;
    }
    handler(id);
    return true;
  }
  void Fire(uint32_t id, int times) {
    // Looks the timer up anew for each tick, so ticks left over after a handler has killed it do
    // nothing.
    for (int i = 0; i < times; ++i) Fire(id);
  }

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, std::pair<uint32_t, TimerHandler>> timers_;
};

// Stands in for both the supply and the outlet sequence. It performs no steps: the test sets step,
// and the liner takes a value other than 0 as a sequence at work.
class FakeSequence : public IHandlingWorker {
 public:
  bool Takeoff() override { return takeoffResult; }
  void LoadTimes() override { ++loadTimes; }
  uint32_t GetStep() const override { return step.load(); }
  // The conditional yields one of the two counters itself, not a copy, so the increment lands in
  // goes or stops.
  void SetGo(bool go) override { ++(go ? goes : stops); }
  void Close() override { ++closes; }
  // Stores the step without looking at whether the sequence is idle.
  void SetResumeIfIdle(uint32_t s) override { resume.store(s); }
  void PulseResult() override { ++pulses; }

  bool takeoffResult = true;
  std::atomic<uint32_t> step{0};
  std::atomic<uint32_t> resume{0};
  std::atomic<int> loadTimes{0}, goes{0}, stops{0}, closes{0}, pulses{0};
};

class FakeVoice : public IVoiceWorker {
 public:
  bool Takeoff() override { return takeoffResult; }
  void LoadMap() override { ++loads; }
  void Queue(uint32_t index) override {
    std::lock_guard lock(mutex);
    queued.push_back(index);
  }
  // Returns a copy, so the result can be compared without holding the lock.
  std::vector<uint32_t> Queued() {
    std::lock_guard lock(mutex);
    return queued;
  }
  bool takeoffResult = true;
  std::atomic<int> loads{0};
  std::mutex mutex;
  std::vector<uint32_t> queued;
};

// A machine worker on simulated cards with recording fakes around it. The
// fakes are owned by the liner once Init made them; the raw pointers stay
// valid while the liner lives.
struct LinerRig {
  explicit LinerRig(SimCardConfig config = {}) : bank(std::move(config)) {}

  // The lambdas keep this, and the liner works on the rig's console, bank and timers. The rig
  // therefore has to stay in place and outlive the liner.
  std::unique_ptr<CLiner> Make() {
    LinerWorkerFactory factory;
    factory.supply = [this](CLiner&) {
      auto s = std::make_unique<FakeSequence>();
      // The flag is read when the factory runs, so a test that wants a worker to fail must clear
      // it before Init.
      s->takeoffResult = supplyStarts;
      supply = s.get();
      return s;
    };
    factory.outlet = [this](CLiner&) {
      auto o = std::make_unique<FakeSequence>();
      o->takeoffResult = outletStarts;
      outlet = o.get();
      return o;
    };
    factory.voice = [this](CLiner&) {
      auto v = std::make_unique<FakeVoice>();
      v->takeoffResult = voiceStarts;
      voice = v.get();
      return v;
    };
    return std::make_unique<CLiner>(console,
                                    LinerServices{bank, ui, timers, std::move(factory), false});
  }

  SimCardBank bank;
  RecordingConsole console;
  ManualUiLoop ui;
  TimerService timers;
  bool supplyStarts = true, outletStarts = true, voiceStarts = true;
  // Null until the factory has run. The liner owns the object, so the pointer dangles once the
  // liner is gone.
  FakeSequence* supply = nullptr;
  FakeSequence* outlet = nullptr;
  FakeVoice* voice = nullptr;
};

// Valid for points 0 to 31; a shift by 32 or more is undefined.
inline constexpr uint32_t Bit(uint32_t point) {
  return 1u << point;
}

}  // namespace taviro::test
