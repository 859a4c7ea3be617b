/*
 * Paces a twin against the monotonic clock: the worker sleeps to the next 1 ms deadline, feeds the
 * card outputs to the twin, advances it, then writes its inputs back to the cards. In that order
 * the inputs already reflect the outputs read in the same cycle. Stop and SetScale reach the
 * worker through atomics.
 */
#include "twin/TwinRunner.h"

#include <time.h>

#include <cmath>

#include "core/cards/SimCards.h"
#include "twin/HandlerTwin.h"

namespace taviro {

namespace {

constexpr int64_t kPeriodNs = 1'000'000;

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void SleepUntilNs(int64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  // A signal ends the sleep early with an error; the deadline is absolute, so trying again adds no
  // delay.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
  }
}

}  // namespace

CTwinRunner::CTwinRunner(CHandlerTwin& twin, SimCardBank& cards, double scale)
    : twin_(twin), cards_(cards), scale_(scale > 0 ? scale : 1.0) {}

CTwinRunner::~CTwinRunner() {
  Stop();
}

bool CTwinRunner::Start() {
  if (thread_.joinable()) return false;
  twin_.SetOutputs(cards_.Outputs());
  cards_.SetInputs(0xFFFFFFFFu, twin_.Inputs());
  stop_.store(false);
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void CTwinRunner::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  thread_.join();
}

void CTwinRunner::SetScale(double scale) {
  if (scale > 0) scale_.store(scale);
}

void CTwinRunner::Loop() {
  // Model time is rebased whenever the scale changes, so a new scale never
  // makes the model jump.
  double scale = scale_.load();
  int64_t baseNs = NowNs();
  int64_t baseModel = twin_.Now();
  int64_t next = baseNs;
  while (!stop_.load()) {
    next += kPeriodNs;
    SleepUntilNs(next);
    const int64_t now = NowNs();
    // Waking 2.5 ms late adds 2 overruns and restarts the schedule at now, so missed periods are
    // not replayed in a burst.
    if (now - next >= kPeriodNs) {
      overruns_.fetch_add(static_cast<uint64_t>((now - next) / kPeriodNs));
      next = now;
    }
    if (scale_.load() != scale) {
      baseModel = twin_.Now();
      baseNs = now;
      scale = scale_.load();
    }
    // Computed from the whole span since the base, so rounding does not accumulate: 3.2 ms at
    // scale 10 gives baseModel + 32.
    const auto model = baseModel + static_cast<int64_t>(
                                       std::floor(static_cast<double>(now - baseNs) * scale / 1e6));
    twin_.SetOutputs(cards_.Outputs());
    twin_.AdvanceTo(model);
    cards_.SetInputs(0xFFFFFFFFu, twin_.Inputs());
  }
}

}  // namespace taviro
