// Precision and cost of the timer service, measured where the callbacks run:
//   - the interval between ticks of a 1 ms periodic timer (|interval - 1 ms|),
//     the drift of the last tick against the first, and the missed ticks;
//   - how late one-shot timers of 1, 100 and 500 ms fire after their deadline
//     (the deadline is taken just before the start, so the start's own cost
//     counts as lateness);
//   - the CPU time the service thread uses per second of the 1 ms timer
//     (its thread CPU clock, read inside the callback).
// Beside the periodic timer runs a bare clock_nanosleep loop on a thread set up
// the same way: what the machine itself gives, so that a virtual or busy host
// shows as such.
// Every time is read on CLOCK_MONOTONIC inside the callback, on the service
// thread. Run with --short (or TAVIRO_BENCH_SHORT=1) for a quick smoke run.

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/TimerService.h"

namespace taviro {
namespace {

constexpr int64_t kNsPerMs = 1'000'000;

int64_t NowNs(clockid_t clock = CLOCK_MONOTONIC) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void SleepUntilNs(int64_t deadline) {
  const timespec ts{static_cast<time_t>(deadline / 1'000'000'000),
                    static_cast<long>(deadline % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
  }
}

struct Percentiles {
  double p50Us = 0, p99Us = 0, maxUs = 0;
};

Percentiles Summarise(std::vector<int64_t> ns) {
  if (ns.empty()) return {};
  std::sort(ns.begin(), ns.end());
  auto at = [&](double p) {
    const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(ns.size())));
    return static_cast<double>(ns[std::clamp<size_t>(rank, 1, ns.size()) - 1]) / 1000.0;
  };
  return {at(0.50), at(0.99), static_cast<double>(ns.back()) / 1000.0};
}

struct IntervalFigures {
  Percentiles error;   // |interval - 1 ms|
  double driftUs = 0;  // last tick against first + (intervals + missed) ms
  double cpuPercent = 0;
  size_t intervals = 0;
  double seconds = 0;
};

IntervalFigures FromTicks(const std::vector<int64_t>& ticks, int64_t cpuNs, uint64_t missed) {
  IntervalFigures f;
  std::vector<int64_t> errors;
  errors.reserve(ticks.size());
  for (size_t i = 1; i < ticks.size(); ++i)
    errors.push_back(std::llabs(ticks[i] - ticks[i - 1] - kNsPerMs));
  const int64_t spanNs = ticks.back() - ticks.front();
  f.error = Summarise(errors);
  f.intervals = errors.size();
  f.seconds = static_cast<double>(spanNs) / 1e9;
  const int64_t periods = static_cast<int64_t>(f.intervals + missed);
  f.driftUs = static_cast<double>(spanNs - periods * kNsPerMs) / 1000.0;
  f.cpuPercent = 100.0 * static_cast<double>(cpuNs) / static_cast<double>(spanNs);
  return f;
}

void PrintIntervals(const char* what, const IntervalFigures& f) {
  std::printf("  %-26s p50 %8.1f us   p99 %8.1f us   max %8.1f us   drift %8.1f us   CPU %.3f %%\n",
              what, f.error.p50Us, f.error.p99Us, f.error.maxUs, f.driftUs, f.cpuPercent);
}

// --- what the machine gives: a bare absolute-sleep loop --------------------------

// The same thread set-up as the service thread (timer slack, SCHED_FIFO when
// allowed), sleeping to every whole millisecond with clock_nanosleep. Its
// lateness after each deadline is the floor for the one-shot figures below.
IntervalFigures MeasureBareLoop(int seconds, Percentiles& lateness) {
  std::vector<int64_t> ticks, late;
  ticks.reserve(static_cast<size_t>(seconds) * 1000 + 1);
  late.reserve(ticks.capacity());
  int64_t cpuNs = 0;
  std::thread([&] {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param param{};
    param.sched_priority = 40;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    int64_t next = NowNs();
    int64_t cpuAtFirst = 0;
    while (ticks.size() < ticks.capacity()) {
      next += kNsPerMs;
      SleepUntilNs(next);
      ticks.push_back(NowNs());
      late.push_back(ticks.back() - next);
      if (ticks.size() == 1) cpuAtFirst = NowNs(CLOCK_THREAD_CPUTIME_ID);
    }
    cpuNs = NowNs(CLOCK_THREAD_CPUTIME_ID) - cpuAtFirst;
  }).join();
  lateness = Summarise(late);
  return FromTicks(ticks, cpuNs, 0);
}

// --- 1 ms periodic timer ------------------------------------------------------

struct PeriodicRun {
  std::vector<int64_t> ticks;  // reserved up front: the callback never allocates
  size_t wanted = 0;
  int64_t cpuAtFirstNs = 0, cpuAtLastNs = 0;
  int policy = -1;
  Event done;

  static void Tick(void* context) {
    auto* self = static_cast<PeriodicRun*>(context);
    if (self->ticks.size() >= self->wanted) return;
    self->ticks.push_back(NowNs());
    if (self->ticks.size() == 1) {
      self->cpuAtFirstNs = NowNs(CLOCK_THREAD_CPUTIME_ID);
      self->policy = sched_getscheduler(0);
    }
    if (self->ticks.size() == self->wanted) {
      self->cpuAtLastNs = NowNs(CLOCK_THREAD_CPUTIME_ID);
      self->done.Set();
    }
  }
};

bool MeasurePeriodic(int seconds) {
  std::printf(
      "1 ms periodic timer for %d s: |interval - 1 ms|, drift of the last tick against\n"
      "the first, CPU of the ticking thread per second\n",
      seconds);
  Percentiles bareLateness;
  PrintIntervals("bare clock_nanosleep loop", MeasureBareLoop(seconds, bareLateness));

  TimerService service;
  PeriodicRun run;
  run.wanted = static_cast<size_t>(seconds) * 1000 + 1;
  run.ticks.reserve(run.wanted);
  const TimerId id = service.StartPeriodic(1, PeriodicRun::Tick, &run);
  if (id == 0 || !run.done.Wait(seconds * 1000 + 5000)) {
    std::printf("periodic timer did not run\n");
    return false;
  }
  service.Cancel(id);
  const uint64_t missed = service.MissedTicks();
  const IntervalFigures f = FromTicks(run.ticks, run.cpuAtLastNs - run.cpuAtFirstNs, missed);
  PrintIntervals("TimerService", f);
  std::printf("  TimerService: %zu intervals in %.2f s, missed ticks %llu, service thread %s\n",
              f.intervals, f.seconds, static_cast<unsigned long long>(missed),
              run.policy == SCHED_FIFO ? "SCHED_FIFO" : "normal scheduling");
  std::printf("  goals: p99 < 100 us, no missed tick, CPU < 1 %%\n");
  std::printf("  bare loop lateness after its deadlines: p50 %.1f us, p99 %.1f us, max %.1f us\n",
              bareLateness.p50Us, bareLateness.p99Us, bareLateness.maxUs);
  return f.error.p99Us < 100.0 && missed == 0 && f.cpuPercent < 1.0;
}

// --- one-shot timers ----------------------------------------------------------

struct OneShotSample {
  int64_t deadlineNs = 0;
  int64_t firedNs = 0;
  Event fired;

  static void Fire(void* context) {
    auto* self = static_cast<OneShotSample*>(context);
    self->firedNs = NowNs();
    self->fired.Set();
  }
};

// Starts `samples` one-shots of delayMs, a new one every spacingMs (0: each after
// the previous fired), and reports how late they fired.
bool MeasureOneShot(TimerService& service, uint32_t delayMs, int samples, int spacingMs) {
  std::vector<OneShotSample> runs(static_cast<size_t>(samples));
  int64_t nextStart = NowNs();
  for (auto& sample : runs) {
    if (spacingMs > 0) {
      nextStart += spacingMs * kNsPerMs;
      SleepUntilNs(nextStart);
    }
    sample.deadlineNs = NowNs() + delayMs * kNsPerMs;
    if (service.StartOneShot(delayMs, OneShotSample::Fire, &sample) == 0) {
      std::printf("one-shot timer did not start\n");
      return false;
    }
    if (spacingMs == 0) sample.fired.Wait(static_cast<int32_t>(delayMs) + 5000);
  }
  std::vector<int64_t> late;
  for (auto& sample : runs) {
    if (!sample.fired.Wait(static_cast<int32_t>(delayMs) + 5000)) {
      std::printf("one-shot timer did not fire\n");
      return false;
    }
    late.push_back(sample.firedNs - sample.deadlineNs);
  }
  const Percentiles p = Summarise(late);
  std::printf("  %4u ms one-shot, %4d samples   p50 %8.1f us   p99 %8.1f us   max %8.1f us\n",
              delayMs, samples, p.p50Us, p.p99Us, p.maxUs);
  return p.p99Us < 100.0;
}

}  // namespace
}  // namespace taviro

int main(int argc, char** argv) {
  using namespace taviro;
  bool isShort = std::getenv("TAVIRO_BENCH_SHORT") != nullptr;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--short") == 0) isShort = true;
  const int scale = isShort ? 10 : 1;

  utsname host{};
  uname(&host);
  std::printf("timer service on %s %s, %ld CPUs%s\n\n", host.sysname, host.release,
              sysconf(_SC_NPROCESSORS_ONLN), isShort ? " (short run)" : "");

  bool met = MeasurePeriodic(10 / scale > 0 ? 10 / scale : 1);

  std::printf("\none-shot lateness after the deadline (goal p99 < 100 us)\n");
  TimerService service;
  met = MeasureOneShot(service, 1, 1000 / scale, 0) && met;
  met = MeasureOneShot(service, 100, 200 / scale, 10) && met;
  met = MeasureOneShot(service, 500, 200 / scale, 10) && met;

  std::printf("\n%s\n", met ? "all goals met" : "some goals not met (see above)");
  return 0;
}
