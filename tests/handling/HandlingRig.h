#pragma once
// The handler on the twin at time scale 20 with short times, so that a
// device takes well under a second. The test's thread is the console's loop.
// A failed test prints what the line looked like at its end (see Report).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "platform/Trace.h"
#include "twin/TwinLine.h"

namespace taviro::testing {

inline TwinLineSettings RigSettings() {
  TwinLineSettings s;
  // The mechanics run 20 times faster than the machine's (a stroke takes 4 ms,
  // a move to tube 5 53 ms), the sequences' times are tens of ms. What a
  // sequence checks after a wait then has room for a scan or twin thread that
  // a loaded machine holds up, on top of the scan's 5 ms debounce:
  //  - the label sensor is off some 30 ms before the release looks at it
  //    (a cylinder time after the releaser went down);
  //  - the egress pulse (35 ms) is long for the debounce, yet over well
  //    before the carriage is ordered back;
  //  - R-MOVE has dropped some 30 ms before the settle after an order (40 ms)
  //    is over;
  //  - the supply feeds the next device as soon as LOAD drops, and the outlet
  //    looks at LOAD again a slider wait after its loader went down: a short
  //    slider wait and a long stopper time keep that device off the socket
  //    until some 50 ms after the outlet looked, so it is never taken for the
  //    one just pushed off (and blown onto the full carriage).
  s.scale = 20;
  s.mechanics.egressPulseMs = 700;
  s.mechanics.runPressMs = 800;  // RUN held 40 ms for the scan's 15 ms
  auto& t = s.times;
  t[TIMES_BUZZER] = 1;
  for (TimesIndex i : {TIMES_HOLDER_WORK, TIMES_DROPPER_WORK, TIMES_SLIDER_WORK, TIMES_GRIPPER_WORK,
                       TIMES_LABELING_WORK, TIMES_BLOWER_WORK, TIMES_VACCUM_WAIT, TIMES_PASTER_WAIT,
                       TIMES_CAPTURE_WAIT}) {
    t[i] = 30;
  }
  t[TIMES_CYLINDER_WORK] = 40;
  t[TIMES_SLIDER_WAIT] = 40;
  t[TIMES_STOPPER_WORK] = 60;
  t[TIMES_TRANSFER_WORK] = 60;
  t[TIMES_PASTER_WORK] = 60;
  s.queuePollMs = 20;
  s.pacing = {20, 40, 200};
  return s;
}

struct RigLoop {
  HeadlessUiLoop loop;  // constructed first: the line needs it
};

class HandlingRig : public ::testing::Test, private RigLoop, public CTwinLine {
 public:
  HandlingRig() : CTwinLine(RigSettings(), loop), start_(std::chrono::steady_clock::now()) {
    SetTraceHookForTest(&HandlingRig::KeepTrace, this);
  }
  ~HandlingRig() override { SetTraceHookForTest(nullptr, nullptr); }

  void PowerUp() { ASSERT_TRUE(CTwinLine::PowerUp()); }

  // The console's log, where the sequences stand, the twin's view and the
  // last trace lines (ms since the rig was made).
  std::string Report() {
    auto line = [](std::string text) {
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      return "  " + text + "\n";
    };
    char head[256];
    std::snprintf(head, sizeof head,
                  "mode %u, status 0x%x, scan ticks missed %llu, twin periods overrun %llu\n",
                  liner.GetMode(), liner.GetStatus(),
                  static_cast<unsigned long long>(liner.ScanOverruns()),
                  static_cast<unsigned long long>(runner.Overruns()));
    std::string out = head;
    if (supply != nullptr && outlet != nullptr) {
      std::snprintf(head, sizeof head, "supply step %u (resume %u), outlet step %u (resume %u)\n",
                    supply->GetStep(), supply->ResumeStep(), outlet->GetStep(),
                    outlet->ResumeStep());
      out += head;
    }
    out += "alarms:";
    for (uint32_t code : AlarmCodes()) out += " " + std::to_string(code);
    out += "\ntwin: " + twin.Command("status") + "\ntubes: " + twin.Command("tubes");
    out += "\nconsole log:\n";
    for (const std::string& l : console.Lines()) out += line(l);
    out += "trace:\n";
    std::lock_guard lock(traceMutex_);
    for (const std::string& l : trace_) out += line(l);
    return out;
  }

 protected:
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "%s", Report().c_str());
  }

 private:
  static constexpr size_t kTraceLines = 150;

  static void KeepTrace(const char* text, void* context) {
    auto& rig = *static_cast<HandlingRig*>(context);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - rig.start_)
                        .count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%9.1f ", static_cast<double>(us) / 1000.0);
    std::lock_guard lock(rig.traceMutex_);
    if (rig.trace_.size() == kTraceLines) rig.trace_.pop_front();
    rig.trace_.push_back(stamp + std::string(text));
  }

  const std::chrono::steady_clock::time_point start_;
  std::mutex traceMutex_;
  std::deque<std::string> trace_;
};

}  // namespace taviro::testing
