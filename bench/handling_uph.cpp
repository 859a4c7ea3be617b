// Devices per hour on the handler twin in real time with the default times
// and instant programming, side by side with the twin's mechanical ideal for
// the same settings; and how late every timed wait of the two sequences ends
// (the time the engine took the timer's event minus the commanded time).
//
// TAVIRO_UPH_DEVICES sets the number of measured device cycles (default 20).
// The run takes about five seconds per device.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "twin/TwinLine.h"

namespace taviro {
namespace {

class LateWaits final : public IWaitProbe {
 public:
  void TimedWaitDone(uint32_t, int64_t lateUs) override {
    std::lock_guard lock(mutex_);
    lateUs_.push_back(lateUs);
  }
  double PercentileMs(double p) {
    std::lock_guard lock(mutex_);
    if (lateUs_.empty()) return 0;
    std::vector<int64_t> sorted = lateUs_;
    std::sort(sorted.begin(), sorted.end());
    const size_t i = std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()));
    return static_cast<double>(sorted[i]) / 1000.0;
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return lateUs_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<int64_t> lateUs_;
};

int MeasuredDevices() {
  const char* env = std::getenv("TAVIRO_UPH_DEVICES");
  const int n = env ? std::atoi(env) : 20;
  return n > 0 ? n : 20;
}

void BM_HandlingUph(benchmark::State& state) {
  const int devices = MeasuredDevices();
  for (auto _ : state) {
    HeadlessUiLoop ui;
    LateWaits waits;
    TwinLineSettings settings;  // real time, default times, labelling on
    settings.probe = &waits;
    CTwinLine line(settings, ui);
    if (!line.PowerUp()) {
      state.SkipWithError("the machine did not come up");
      return;
    }
    // Every device passes into tube 1, so each cycle is the same; the clock
    // runs from the first device in the tube to the last, the steady state.
    line.twin.AddDevices(static_cast<uint32_t>(devices + 1));
    line.liner.Start();
    const int32_t budget = 20000 * (devices + 2);
    if (!line.Until([&] { return line.twin.Counters().dropped >= 1; }, budget)) {
      state.SkipWithError("no device reached a tube");
      return;
    }
    const auto begin = std::chrono::steady_clock::now();
    if (!line.Until([&] { return line.twin.Counters().dropped >= uint32_t(devices) + 1; },
                    budget)) {
      state.SkipWithError("the run stopped");
      return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    line.CycleEndAfter(devices + 1, 30000);

    const double cycleMs = seconds * 1000.0 / devices;
    const double idealMs = IdealCycleMs(settings, true, 1);
    const double uph = 3600.0 * 1000.0 / cycleMs;
    const double idealUph = 3600.0 * 1000.0 / idealMs;
    const double costPercent = (cycleMs - idealMs) / idealMs * 100.0;
    state.SetIterationTime(seconds);
    state.counters["UPH"] = uph;
    state.counters["ideal_UPH"] = idealUph;
    state.counters["cycle_ms"] = cycleMs;
    state.counters["ideal_cycle_ms"] = idealMs;
    state.counters["console_cost_%"] = costPercent;
    state.counters["wait_late_p50_ms"] = waits.PercentileMs(0.50);
    state.counters["wait_late_p99_ms"] = waits.PercentileMs(0.99);
    std::printf(
        "handling: %d devices, %.0f UPH (cycle %.1f ms); twin ideal %.0f UPH (cycle %.1f ms);"
        " ratio %.4f, console cost %.2f%% (goal < 2%%)\n"
        "timed waits: %zu, late p50 %.3f ms, p99 %.3f ms (goal p99 < 2 ms); alarms %zu\n",
        devices, uph, cycleMs, idealUph, idealMs, uph / idealUph, costPercent, waits.Count(),
        waits.PercentileMs(0.50), waits.PercentileMs(0.99), line.AlarmCodes().size());
  }
}

BENCHMARK(BM_HandlingUph)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace taviro

BENCHMARK_MAIN();
