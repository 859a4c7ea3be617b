/*
 * Takes intervals from the steady clock, which changes to the system time do not move, and the
 * date from the system clock unless an override is set.
 */
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>

namespace taviro::Clock {

namespace {
const auto kStart = std::chrono::steady_clock::now();
std::mutex g_overrideMutex;
std::optional<LocalDate> g_override;
}  // namespace

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

uint32_t TickCount() {
  using namespace std::chrono;
  // The cast keeps the low 32 bits, so the count returns to 0 after 4294967296 ms, about 49.7
  // days.
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now() - kStart).count());
}

LocalDate Today() {
  {
    std::lock_guard lock(g_overrideMutex);
    if (g_override) return *g_override;
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

void SetTodayForTest(std::optional<LocalDate> date) {
  std::lock_guard lock(g_overrideMutex);
  g_override = date;
}

}  // namespace taviro::Clock
