#pragma once
// The handler on the twin at time scale 10 with short times, so that a
// device takes well under a second. The test's thread is the console's loop.

#include <gtest/gtest.h>

#include "twin/TwinLine.h"

namespace taviro::testing {

inline TwinLineSettings RigSettings() {
  TwinLineSettings s;
  s.scale = 10;
  // Margins for a loaded machine: the egress pulse (25 ms at scale 10) well
  // over the scan's 5 ms debounce, the settle after an order well over the
  // time the scan needs to see R-MOVE drop.
  s.mechanics.egressPulseMs = 250;
  s.mechanics.runPressMs = 400;
  auto& t = s.times;
  t[TIMES_BUZZER] = 1;
  for (TimesIndex i :
       {TIMES_HOLDER_WORK, TIMES_DROPPER_WORK, TIMES_STOPPER_WORK, TIMES_SLIDER_WORK,
        TIMES_GRIPPER_WORK, TIMES_CYLINDER_WORK, TIMES_LABELING_WORK, TIMES_BLOWER_WORK,
        TIMES_VACCUM_WAIT, TIMES_PASTER_WAIT, TIMES_CAPTURE_WAIT}) {
    t[i] = 30;
  }
  t[TIMES_SLIDER_WAIT] = 60;
  t[TIMES_TRANSFER_WORK] = 60;
  t[TIMES_PASTER_WORK] = 60;
  s.queuePollMs = 20;
  s.pacing = {20, 30, 200};
  return s;
}

struct RigLoop {
  HeadlessUiLoop loop;  // constructed first: the line needs it
};

class HandlingRig : public ::testing::Test, private RigLoop, public CTwinLine {
 public:
  HandlingRig() : CTwinLine(RigSettings(), loop) {}
  void PowerUp() { ASSERT_TRUE(CTwinLine::PowerUp()); }
};

}  // namespace taviro::testing
