// Every mechanical fault the sequences handle, on the handler twin: the alarm
// it raises, the text, where the stopped sequence resumes, and that after the
// operator's fix and Start the device still reaches its tube.
#include <gtest/gtest.h>

#include "HandlingRig.h"

namespace taviro::testing {
namespace {

using Hands = std::function<void(HandlingRig&)>;

struct AlarmCase {
  const char* name;
  std::vector<bool> pattern;  // of the devices, one device unless longer
  Hands before;               // on the powered machine, before Start
  uint32_t code;              // 0: the sequences recover without an alarm
  const char* line;           // logged with the alarm
  bool supplyResumes;         // which sequence stopped
  uint32_t resume;
  Hands fix;                 // the operator's fix before the next Start
  int tube;                  // where the last device ends; 0: nowhere
  std::string printed = "";  // label feeds when the alarm stopped the machine
  uint32_t lost = 0;         // devices the twin lost on the way
};

void PrintTo(const AlarmCase& c, std::ostream* os) {
  *os << c.name;
}

void Fault(HandlingRig& r, TwinFault f, bool always) {
  r.twin.InjectFault(f, always);
}
void WaitScore(HandlingRig& r, uint32_t tube, int32_t score) {
  ASSERT_TRUE(r.Until([&] { return r.liner.TubeScore(tube) == score; }));
}
const Hands kNothing = [](HandlingRig&) {};

const AlarmCase kCases[] = {
    {"SocketJam",
     {true},
     [](HandlingRig& r) { Fault(r, TwinFault::SocketJam, true); },
     3,
     "1 Device not found.\r\n",
     true,
     SUPPLYSTEP_QUEUERESULT,
     [](HandlingRig& r) { r.twin.ClearFault(TwinFault::SocketJam); },
     1},
    {"SocketJamOnceIsRetried",
     {true},
     [](HandlingRig& r) { Fault(r, TwinFault::SocketJam, false); },
     0,
     "",
     false,
     0,
     kNothing,
     1},
    {"QueueEmpty",
     {true},
     [](HandlingRig& r) { Fault(r, TwinFault::QueueEmpty, false); },
     3,
     "1 Not found device at queue-sensor.\r\n",
     true,
     SUPPLYSTEP_QUEUERESULT,
     [](HandlingRig& r) { r.PressCycleEnd(); },
     0},
    {"NotPushed",
     {true},
     [](HandlingRig& r) { Fault(r, TwinFault::NotPushed, true); },
     7,
     "1 The device was not pushed.\r\n",
     false,
     OUTLETSTEP_AGAINLOADSSCHECK,
     [](HandlingRig& r) { r.twin.ClearFault(TwinFault::NotPushed); },
     1},
    {"NotPushedOnceIsBlownOff",
     {true},
     [](HandlingRig& r) { Fault(r, TwinFault::NotPushed, false); },
     0,
     "",
     false,
     0,
     kNothing,
     1},
    {"CarriageStall",
     {false},
     [](HandlingRig& r) { Fault(r, TwinFault::CarriageStall, false); },
     9,
     "1 Task fail - transfer moving.\r\n",
     false,
     OUTLETSTEP_GETTUBETICKET,
     [](HandlingRig& r) { r.twin.ClearFault(TwinFault::CarriageStall); },
     5},
    {"TubeFull",
     {false, false},
     [](HandlingRig& r) { r.liner.SetTubeLength(1); },
     5,
     "1 The tube is full.\r\n",
     false,
     OUTLETSTEP_GETTUBETICKET,
     [](HandlingRig& r) {
       r.twin.PullTube(5);
       WaitScore(r, 5, TUBE_ABSENT);
       r.twin.InsertTube(5);
       WaitScore(r, 5, 0);
     },
     5},
    {"TubeAbsent",
     {false},
     [](HandlingRig& r) {
       r.twin.PullTube(5);
       WaitScore(r, 5, TUBE_ABSENT);
     },
     6,
     "1 Can't found tube.\r\n",
     false,
     OUTLETSTEP_GETTUBETICKET,
     [](HandlingRig& r) {
       r.twin.InsertTube(5);
       WaitScore(r, 5, 0);
     },
     5},
    {"ReleaseJam",
     {true},
     [](HandlingRig& r) { Fault(r, TwinFault::ReleaseJam, true); },
     13,
     "1 release fail - label sensor checked!\r\n",
     false,
     OUTLETSTEP_RELEASECHECK,
     [](HandlingRig& r) { r.twin.ClearFault(TwinFault::ReleaseJam); },
     1,
     "P1\r\n"},
    {"EgressMissed",
     {true},
     [](HandlingRig& r) { Fault(r, TwinFault::EgressMissed, false); },
     13,
     "1 Can't capture the device.\r\n",
     false,
     OUTLETSTEP_RELEASESOLUP,
     kNothing,
     1,
     "P1\r\n"},
    // A device that never reached the carriage is given up at the second look.
    {"PushMissed",
     {true},
     [](HandlingRig& r) { Fault(r, TwinFault::PushMissed, false); },
     10,
     "1 Not found device from the label-sensor.\r\n",
     false,
     OUTLETSTEP_LABELSSCHECK,
     kNothing,
     0,
     "",
     1},
    {"HomeLost",
     {true},
     [](HandlingRig& r) { Fault(r, TwinFault::HomeLost, true); },
     9,
     "1 The transfer did not become preparation.\r\n",
     false,
     OUTLETSTEP_READYTRANSFER,
     [](HandlingRig& r) { r.twin.ClearFault(TwinFault::HomeLost); },
     1},
    // The pick-up is tried repeat + 1 = 4 times per label; after each series
    // but the last a fresh label is fed.
    {"LabelMissed",
     {true},
     [](HandlingRig& r) { Fault(r, TwinFault::LabelNotPicked, true); },
     12,
     "1 Can't pickup the label.\r\n",
     false,
     OUTLETSTEP_LABELPICKDOWN,
     [](HandlingRig& r) { r.twin.ClearFault(TwinFault::LabelNotPicked); },
     1,
     "P1\r\nP1\r\nP1\r\n"},
    {"LabelMissedOnceIsPickedAgain",
     {true},
     [](HandlingRig& r) { Fault(r, TwinFault::LabelNotPicked, false); },
     0,
     "",
     false,
     0,
     kNothing,
     1},
};

class Alarms : public HandlingRig, public ::testing::WithParamInterface<AlarmCase> {};

TEST_P(Alarms, RaiseTheirCodeAndResumeAtTheFailedStep) {
  const AlarmCase& c = GetParam();
  PowerUp();
  console.pattern = c.pattern;
  const int devices = static_cast<int>(c.pattern.size());
  c.before(*this);
  twin.AddDevices(devices);
  ASSERT_TRUE(liner.Start());

  if (c.code != 0) {
    // The operator presses Cycle End once the last device is in, so that the
    // supply closes instead of running dry while the outlet is stopped.
    ASSERT_TRUE(Until([&] {
      if (console.programmed.load() >= devices) PressCycleEnd();
      return !AlarmCodes().empty() && BothParked();
    }));
    EXPECT_EQ(AlarmCodes(), std::vector<uint32_t>{c.code});
    EXPECT_TRUE(console.Logged(c.line)) << c.line;
    EXPECT_EQ(liner.GetMode(), uint32_t{MODE_ALARM});
    EXPECT_EQ((c.supplyResumes ? supply->ResumeStep() : outlet->ResumeStep()), c.resume);
    EXPECT_EQ(console.Printed(), c.printed);
    c.fix(*this);
    ui.RunFor(50);  // the operator's hands are slower than the sensors and the scan
    ASSERT_TRUE(liner.Start());
  }
  ASSERT_TRUE(CycleEndAfter(devices));
  EXPECT_EQ(AlarmCodes().size(), c.code != 0 ? 1u : 0u);
  if (c.tube == 0) {
    EXPECT_EQ(InTubes(), 0u);
  } else {
    const auto inTube = twin.TubeContents(c.tube);
    ASSERT_FALSE(inTube.empty());
    EXPECT_EQ(inTube.back().id, static_cast<uint32_t>(devices));
    EXPECT_EQ(inTube.back().labelled, c.pattern.back());
  }
  EXPECT_EQ(twin.Counters().lost, c.lost);
}

INSTANTIATE_TEST_SUITE_P(Faults, Alarms, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace taviro::testing
