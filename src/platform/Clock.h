#pragma once
// The process clock and the local calendar date used for daily file names.

#include <cstdint>
#include <optional>

namespace taviro {

struct LocalDate {
  int year = 0;   // four digits
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  bool operator==(const LocalDate&) const = default;
};

namespace Clock {
// Milliseconds on the monotonic clock since an arbitrary start; never goes back.
int64_t NowMs();
// Milliseconds since the process started, wrapping like a 32-bit tick count.
uint32_t TickCount();
// Today's local date, or the test override.
LocalDate Today();
// Tests only: make Today() return this date (nullopt: the real date again).
void SetTodayForTest(std::optional<LocalDate> date);
}  // namespace Clock

}  // namespace taviro
