/*
 * Records what the programming code reports to its log, event receiver, machine and display, so
 * that tests can compare it afterwards. Each fake keeps its calls in members as lists, counters or
 * last values, and none of them acts on what it gets. The log takes a lock for each access, while
 * the machine and display use atomics for some of their values.
 */
#pragma once
// Recorders for the programming tests: log, events, machine and display.

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "programming/ProgrammingView.h"
#include "programming/Remotelib.h"

namespace taviro::test {

class RecordingLog final : public ILogSink {
 public:
  void Log(std::string_view text, int32_t level) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(level, std::string(text));
  }
  // Returns a copy made under the lock, so callers can walk it while other threads go on logging.
  // Has and HasPrefix take no lock themselves: Lines locks the same non-recursive mutex.
  std::vector<std::pair<int32_t, std::string>> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Needs the whole text, line end included, and the same level; HasPrefix ignores the level.
  bool Has(std::string_view text, int32_t level) const {
    for (const auto& [l, t] : Lines()) {
      if (l == level && t == text) return true;
    }
    return false;
  }
  bool HasPrefix(std::string_view prefix) const {
    for (const auto& line : Lines()) {
      if (line.second.starts_with(prefix)) return true;
    }
    return false;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<int32_t, std::string>> lines_;
};

// Has no lock, so events should be read on the thread that delivers them.
struct RecordingEvents final : IRemoteEvents {
  void OnRemoteEvent(uint32_t code, std::string_view text) override {
    events.emplace_back(code, std::string(text));
  }
  std::vector<std::pair<uint32_t, std::string>> events;
};

struct FakeMachine final : IProgrammingMachine {
  uint32_t GetStatus() const override { return status; }
  void AlarmStop(uint32_t code) override { alarms.push_back(code); }
  void PulseResult() override { ++pulses; }
  std::atomic<uint32_t> status{0};
  std::vector<uint32_t> alarms;
  std::atomic<int> pulses{0};
};

struct FakeDisplay final : IProgrammingDisplay {
  void ShowSocketPicture(uint32_t bit) override { picture = bit; }
  void ShowPassCount(uint32_t count) override { pass = count; }
  void ShowFailCount(uint32_t count) override { fail = count; }
  void ShowTarget(uint32_t count) override { target = count; }
  void ShowProject(std::string_view name) override { project = name; }
  void ShowDevice(std::string_view text) override { device = text; }
  void ShowChecksum(std::string_view text) override { checksum = text; }
  void SetTubeLength(uint32_t length) override { tubeLength = length; }
  void FlashReadyLed(uint32_t) override { ++ledFlashes; }
  void EndCycleByTarget() override { ++cycleEnds; }

  std::atomic<uint32_t> picture{0};
  uint32_t pass = 0, fail = 0, target = 0, tubeLength = 0;
  std::string project, device, checksum;
  int ledFlashes = 0, cycleEnds = 0;
};

}  // namespace taviro::test
