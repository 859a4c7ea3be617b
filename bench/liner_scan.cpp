// The machine worker's input scan: the cost of one tick, the latency from an
// input change to its watch event on the real 1 ms scan thread, the CPU an
// idle machine worker uses, and the heap allocations on the tick path.
//
//   build/bench/bench_liner_scan [--benchmark_filter=...]
//
// Everything runs on simulated cards, so the figures are the software's own;
// the card driver's port reads come on top on a real PC.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "core/Liner.h"
#include "core/cards/SimCards.h"

// Counts every heap allocation of the process. (GCC cannot see that the
// replaced new and delete below pair malloc with free.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<uint64_t> g_allocations{0};
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace taviro {
namespace {

class QuietConsole final : public IMachineConsole {
 public:
  void Log(std::string_view, int32_t) override {}
  std::array<int32_t, TIMES_COUNT> GetTimes() const override { return DefaultTimes(); }
  uint32_t GetOptions() const override { return 0; }
  uint32_t GetSocketState() const override { return SOCKET_EMPTY; }
  void SetSocketState(uint32_t) override {}
  bool IsEmergencyPressed() const override { return false; }
  bool IsCycleEndPressed() const override { return false; }
  bool IsTubeEndPressed() const override { return false; }
  void PressStart() override {}
  void PressEmergency() override {}
  void ReleaseEmergency() override {}
  void RunEnded() override {}
  void MachineReady() override {}
  bool AskYesNo(std::string_view, std::string_view) override { return false; }
  void SetTubeCount(uint32_t, uint32_t) override {}
  void SetTubePresent(uint32_t, bool) override {}
  void SetLampMirror(uint32_t, uint32_t) override {}
  void LabelFeed() override {}
};

class IdleSequence final : public IHandlingWorker {
 public:
  bool Takeoff() override { return true; }
  void LoadTimes() override {}
  uint32_t GetStep() const override { return 0; }
  void SetGo(bool) override {}
  void Close() override {}
};

struct Machine {
  Machine() {
    LinerWorkerFactory workers;
    workers.supply = [](CLiner&) { return std::make_unique<IdleSequence>(); };
    workers.outlet = [](CLiner&) { return std::make_unique<IdleSequence>(); };
    liner = std::make_unique<CLiner>(console, LinerServices{bank, ui, timers, workers, true});
    if (!liner->Init()) std::abort();
  }
  SimCardBank bank;
  QuietConsole console;
  HeadlessUiLoop ui;
  TimerService timers;
  std::unique_ptr<CLiner> liner;
};

constexpr int kTicksToImage = CLiner::kDebounceTicks + 1;

void BM_ScanTickNoChange(benchmark::State& state) {
  Machine m;
  const InputSample sample = SampleOf(0);
  const uint64_t before = g_allocations.load();
  for (auto _ : state) m.liner->ScanTick(sample);
  state.counters["allocs/tick"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ScanTickNoChange);

// One change cycle: a port value read and held until it reaches the image,
// which walks the inlet table once. Arg: watches registered (none fire).
void BM_ScanChangeCycle(benchmark::State& state) {
  Machine m;
  Event event;
  for (int i = 0; i < state.range(0); ++i) m.liner->SETINLET(IN_LOAD, LEVEL_ON, event);
  const InputSample a = SampleOf(1u << IN_TUBE_FAIL), b = SampleOf(0);
  bool flip = false;
  const uint64_t before = g_allocations.load();
  for (auto _ : state) {
    const InputSample& s = (flip = !flip) ? a : b;
    for (int t = 0; t < kTicksToImage; ++t) m.liner->ScanTick(s);
  }
  state.counters["allocs/cycle"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
  state.SetLabel(std::to_string(kTicksToImage) + " ticks incl. one table walk");
}
BENCHMARK(BM_ScanChangeCycle)->Arg(0)->Arg(97);

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

int64_t ProcessCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Input change on the card → the watch's event, on the running scan thread.
void MeasureLatency() {
  Machine m;
  if (!m.liner->Takeoff()) std::abort();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  constexpr int kRounds = 400;
  std::vector<double> ticks;
  Event event;
  bool on = false;
  for (int i = 0; i < kRounds; ++i) {
    on = !on;
    m.liner->SETINLET(IN_QUEUE, on ? LEVEL_ON : LEVEL_OFF, event);
    // Start at a random point within a tick, as a sensor would.
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + (i * 137) % 1000));
    const int64_t start = NowNs();
    m.bank.SetInput(IN_QUEUE, on);
    if (!event.Wait(1000)) std::abort();
    ticks.push_back(static_cast<double>(NowNs() - start) / 1e6 / m.liner->TimerResolution());
    event.Reset();
  }
  std::printf(
      "\nInput change -> watch event, real scan thread, %d changes (goal: %u debounce "
      "ticks + at most 1):\n  p50 %.2f ticks   p99 %.2f ticks   max %.2f ticks\n",
      kRounds, CLiner::kDebounceTicks, Percentile(ticks, 0.5), Percentile(ticks, 0.99),
      Percentile(ticks, 1.0));
  std::printf("  scan overruns during the run: %llu\n",
              static_cast<unsigned long long>(m.liner->ScanOverruns()));
}

// CPU time of the whole process while only the scan thread works.
void MeasureIdleCpu() {
  Machine m;
  if (!m.liner->Takeoff()) std::abort();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uint64_t allocsBefore = g_allocations.load();
  const int64_t cpu0 = ProcessCpuNs(), wall0 = NowNs();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const int64_t cpu = ProcessCpuNs() - cpu0, wall = NowNs() - wall0;
  std::printf(
      "\nIdle machine worker (1 ms scan, no input change) over %.1f s:\n"
      "  CPU %.2f %% of one core (goal: under 2 %%), heap allocations %llu\n",
      static_cast<double>(wall) / 1e9, 100.0 * static_cast<double>(cpu) / static_cast<double>(wall),
      static_cast<unsigned long long>(g_allocations.load() - allocsBefore));
}

}  // namespace
}  // namespace taviro

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  taviro::MeasureLatency();
  taviro::MeasureIdleCpu();
  return 0;
}
