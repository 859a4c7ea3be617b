// The handler twin stepped in model time: no threads, no real time.
#include "twin/HandlerTwin.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/IoPoints.h"

namespace taviro {
namespace {

// Model time moves only in Run, so waits are exact to the millisecond. Set changes an output
// without letting time pass, and In reads the inputs as the last step left them.
class TwinTest : public ::testing::Test {
 protected:
  static TwinMechanics Mechanics() {
    TwinMechanics m;
    m.cylinderMs = 50;
    m.sensorMs = 3;
    return m;
  }
  void Set(uint32_t point, bool on) {
    // The twin takes the whole output word, so the fixture keeps the current word and changes one
    // bit of it.
    outputs = on ? outputs | (1u << point) : outputs & ~(1u << point);
    twin.SetOutputs(outputs);
  }
  void Run(uint32_t ms) { twin.Advance(ms); }
  bool In(uint32_t point) const { return (twin.Inputs() >> point) & 1u; }
  void Order(uint32_t code) {  // bit after bit, highest first, as the machine writes them
    // From 0, code 5 (0101) passes through 4 before it reaches 5. No model time passes between the
    // bits, so the twin must not take the 4 as an order.
    for (int b = 3; b >= 0; --b) Set(OUT_R_CMD0 + b, (code >> b) & 1u);
  }
  // The supply's moves with generous waits: one device onto the socket.
  void FeedOne() {
    // The waits of 60 cover a 50 ms stroke and the 3 ms sensor delay. The holder keeps the column
    // back while the dropper lets one device go; the holder opens again only after the dropper has
    // closed, and the column moves down. The longer waits leave time for the device to travel
    // along the track.
    Set(OUT_HOLDER, true), Run(60), Set(OUT_DROPPER, true), Run(60);
    Set(OUT_DROPPER, false), Run(60), Set(OUT_HOLDER, false), Run(200);
    Set(OUT_STOPPER, true), Run(100), Set(OUT_STOPPER, false), Run(60);
    Set(OUT_SLIDER, true), Run(60), Set(OUT_SLIDER, false), Run(60);
  }
  // Loader down and up with the socket open: the device onto the carriage.
  void PushOff() { Set(OUT_LOADER, true), Run(60), Set(OUT_LOADER, false), Run(60); }
  // The 120 ms cover the 50 ms stroke, the 30 ms fall and the passage past the egress sensor.
  void Release() { Set(OUT_RELEASER, true), Run(120), Set(OUT_RELEASER, false), Run(60); }

  // A fresh machine, for cases run in a loop.
  void Fresh() {
    box.emplace(Mechanics());
    // The new twin starts with its outputs off; a stale word here would switch old outputs back on
    // at the next Set.
    outputs = 0;
  }

  // Must stay above twin, which is bound to the object inside it.
  std::optional<CHandlerTwin> box{std::in_place, Mechanics()};
  CHandlerTwin& twin = *box;  // the optional keeps its address across emplace
  uint32_t outputs = 0;
};

TEST_F(TwinTest, EscapementReleasesOneDeviceAndSensorsFollowWithTheirDelay) {
  twin.AddDevices(3);
  Set(OUT_HOLDER, true), Run(50), Set(OUT_DROPPER, true);
  // Split at 49 + 1 ms to pin the release to the end of the 50 ms stroke.
  Run(49);
  EXPECT_EQ(twin.Counters().released, 0u) << "the dropper is still stroking";
  Run(1);
  EXPECT_EQ(twin.Counters().released, 1u);
  Run(60);  // track time: the device reaches the queue position ...
  EXPECT_FALSE(In(IN_QUEUE)) << "... and the fibre sensor answers 3 ms later";
  Run(3);
  EXPECT_TRUE(In(IN_QUEUE));
  // Dropper opening again without the holder letting the column down releases nothing.
  Set(OUT_DROPPER, false), Run(60), Set(OUT_DROPPER, true), Run(60);
  EXPECT_EQ(twin.Counters().released, 1u);
  EXPECT_EQ(twin.DevicesInInput(), 2u);
}

TEST_F(TwinTest, StopperAndSliderPutTheDeviceOnTheOpenSocketOnly) {
  twin.AddDevices(2);
  Set(OUT_GRIPPER, true);  // a closed socket refuses the device
  FeedOne();
  EXPECT_FALSE(In(IN_LOAD));
  EXPECT_TRUE(In(IN_INGRESS)) << "the device waits at the socket entrance";
  Set(OUT_GRIPPER, false), Run(60);
  // The device already stands at the entrance, so another slider stroke is enough; holder, dropper
  // and stopper are not needed again.
  Set(OUT_SLIDER, true), Run(60), Set(OUT_SLIDER, false), Run(10);
  EXPECT_TRUE(In(IN_LOAD));
  EXPECT_FALSE(In(IN_INGRESS));
  EXPECT_EQ(twin.Counters().loaded, 1u);
}

TEST_F(TwinTest, CarriageMoveTimeGrowsWithDistanceAndRMoveDropsWhileMoving) {
  ASSERT_TRUE(In(IN_R_MOVE) && In(IN_R_HOME));
  struct Case {
    uint32_t to;
    // Each case starts where the one before it ended, from 1 to 5, 5 to 3 and 3 to 1, so the order
    // of the rows matters.
    uint32_t travelMs;  // moveBase 60 + 250 per position
  } cases[] = {{5, 60 + 4 * 250}, {3, 60 + 2 * 250}, {1, 60 + 2 * 250}};
  for (const Case& c : cases) {
    Order(c.to);
    Run(3);  // latch time
    EXPECT_FALSE(In(IN_R_MOVE)) << "to " << c.to;
    EXPECT_FALSE(In(IN_R_HOME));
    // For the move to 5, which takes 1060 ms, the carriage must still be moving 1058 ms after the
    // latch time and have arrived at 1060.
    Run(c.travelMs - 2);
    EXPECT_FALSE(In(IN_R_MOVE)) << "to " << c.to;
    Run(2);
    EXPECT_TRUE(In(IN_R_MOVE)) << "to " << c.to;
    EXPECT_EQ(twin.CarriagePosition(), static_cast<int>(c.to));
    // Holding 0 for longer than the 3 ms latch time separates one order from the next.
    Order(0), Run(5);
  }
  EXPECT_TRUE(In(IN_R_HOME));
  EXPECT_EQ(twin.Counters().moves, 3u) << "passing codes while the bits are written start nothing";
}

TEST_F(TwinTest, MotorResetHomesTheCarriageAndClearsADriveAlarm) {
  // The move to 4 needs 60 + 3 * 250 = 810 ms, well within the wait, so the fault is armed with
  // the carriage at rest.
  Order(4), Run(2000), Order(0), Run(5);
  twin.InjectFault(TwinFault::RDriveAlarm, false);
  Order(2), Run(10);
  EXPECT_TRUE(In(IN_R_ALARM));
  EXPECT_FALSE(In(IN_R_MOVE));
  EXPECT_EQ(twin.CarriagePosition(), 4) << "an alarmed drive does not move";
  Order(0);
  Set(OUT_MOTOR_RESET, true), Run(100);
  EXPECT_FALSE(In(IN_R_ALARM));
  EXPECT_FALSE(In(IN_R_MOVE));
  // Homing starts when the reset is let go and takes 400 ms plus 250 for each of the three
  // positions from 4 back to 1, 1150 ms in total.
  Set(OUT_MOTOR_RESET, false), Run(400 + 3 * 250 + 1);
  EXPECT_TRUE(In(IN_R_MOVE) && In(IN_R_HOME));
}

TEST_F(TwinTest, ReleasedDeviceFallsPastTheEgressSensorIntoTheTubeUnderTheCarriage) {
  twin.AddDevices(1);
  FeedOne();
  PushOff();
  ASSERT_TRUE(In(IN_LABEL));
  // Going from 1 to 3 takes 560 ms and the latch time. The order is cleared afterwards; the
  // carriage stays over tube 3.
  Order(3), Run(700), Order(0), Run(5);
  Set(OUT_RELEASER, true), Run(50);
  Run(30);  // fall time
  Run(3);
  EXPECT_TRUE(In(IN_EGRESS));
  EXPECT_FALSE(In(IN_LABEL));
  Run(30);
  EXPECT_FALSE(In(IN_EGRESS));
  ASSERT_EQ(twin.TubeContents(3).size(), 1u);
  EXPECT_EQ(twin.TubeContents(3)[0].id, 1u);
  EXPECT_EQ(twin.Command("tubes"), "1:0 2:0 3:1 4:0 5:0");
}

TEST_F(TwinTest, TubesReportPresenceAndAFullTubeBlocksTheEgressSensor) {
  twin.PullTube(2);
  Run(1);
  EXPECT_TRUE(In(IN_TUBE_PASS2));
  EXPECT_FALSE(In(IN_TUBE_PASS1));
  twin.InsertTube(2);
  twin.FillTube(5);
  twin.AddDevices(1);
  FeedOne(), PushOff();
  // The longest move, 1060 ms from 1 to 5, fits into this wait.
  Order(5), Run(1200), Order(0), Run(5);
  Release();
  EXPECT_TRUE(In(IN_EGRESS)) << "the device stands in the full tube's mouth";
  // The count stays at 50: the released device is not added to the full tube.
  EXPECT_EQ(twin.Command("tubes"), "1:0 2:0 3:0 4:0 5:50!");
  twin.PullTube(5), Run(5);
  EXPECT_FALSE(In(IN_EGRESS));
  // A tube input is on while its tube is missing; the input for tube 5 is IN_TUBE_FAIL, not one of
  // the pass inputs.
  EXPECT_TRUE(In(IN_TUBE_FAIL));
}

TEST_F(TwinTest, LabelIsPickedTransferredAndPastedOntoTheDevice) {
  twin.AddDevices(1);
  FeedOne(), PushOff();
  Set(OUT_LB_TRANS_R, true), Run(60);
  twin.InjectFault(TwinFault::LabelNotPicked, false);
  for (int attempt = 0; attempt < 2; ++attempt) {  // the first attempt misses (armed once)
    // The vacuum is switched on at the bottom of the stroke, and the check comes after the picker
    // is up again, when a missed label shows as no vacuum.
    Set(OUT_LABEL_PICKUP, true), Run(60), Set(OUT_VACUUM, true), Run(10);
    Set(OUT_LABEL_PICKUP, false), Run(60);
    EXPECT_EQ(In(IN_VACUUM), attempt == 1) << attempt;
  }
  Set(OUT_LB_TRANS_R, false), Set(OUT_LB_TRANS_L, true), Run(60);
  EXPECT_TRUE(In(IN_PASTE_UP));
  Set(OUT_LABEL_PASTE, true), Run(60);
  EXPECT_TRUE(In(IN_PASTE_DOWN));
  EXPECT_FALSE(In(IN_PASTE_UP));
  // The vacuum goes off while the paster is still down, so the label stays on the device when the
  // paster rises.
  Set(OUT_VACUUM, false), Run(10);
  Set(OUT_LABEL_PASTE, false), Run(60);
  EXPECT_TRUE(In(IN_PASTE_UP));
  Release();
  // The carriage never left position 1, so the device drops into tube 1.
  ASSERT_EQ(twin.TubeContents(1).size(), 1u);
  EXPECT_TRUE(twin.TubeContents(1)[0].labelled);
  EXPECT_EQ(twin.Counters().labelsPasted, 1u);
}

// Each fault acts on its next occasion; armed once it then disarms, armed for
// good it acts again.
TEST_F(TwinTest, FaultsActOnceOrForGood) {
  for (bool persistent : {false, true}) {
    SCOPED_TRACE(persistent ? "always" : "once");
    Fresh();
    twin.InjectFault(TwinFault::SocketJam, persistent);
    twin.AddDevices(1);
    FeedOne();
    EXPECT_FALSE(In(IN_LOAD));
    // The stroke inside FeedOne met the jam first. Armed once, the fault is used up and this
    // second stroke loads the device; armed for good, it jams again and the device loads only
    // after ClearFault.
    Set(OUT_SLIDER, true), Run(60), Set(OUT_SLIDER, false), Run(10);
    EXPECT_EQ(In(IN_LOAD), !persistent);
    twin.ClearFault(TwinFault::SocketJam);
    Set(OUT_SLIDER, true), Run(60), Set(OUT_SLIDER, false), Run(10);
    EXPECT_TRUE(In(IN_LOAD));
  }
}

TEST_F(TwinTest, NotPushedOnceIsBlownOffAndForGoodStaysOnTheSocket) {
  for (bool persistent : {false, true}) {
    Fresh();
    twin.AddDevices(1);
    FeedOne();
    twin.InjectFault(TwinFault::NotPushed, persistent);
    Set(OUT_LOADER, true), Run(60);
    EXPECT_TRUE(In(IN_LOAD));
    // The blast comes with the loader still down. A fault armed once has been used up by the
    // loader's stroke, so the device moves on to the carriage; a lasting one holds it on the
    // socket.
    Set(OUT_BLOWER, true), Run(10), Set(OUT_BLOWER, false);
    EXPECT_EQ(In(IN_LOAD), persistent);
    EXPECT_EQ(In(IN_LABEL), !persistent);
  }
}

TEST_F(TwinTest, CarriageStallHoldsTheMoveUntilCleared) {
  twin.InjectFault(TwinFault::CarriageStall, false);
  // A move from 1 to 2 takes 310 ms, so after 5000 ms only the stall can be holding it. Though
  // armed once, this fault does not wear off by itself.
  Order(2), Run(5000);
  EXPECT_FALSE(In(IN_R_MOVE));
  twin.ClearFault(TwinFault::CarriageStall);
  // Less than the 310 ms of a full move, so the stalled move finishes after the clearing and does
  // not start over.
  Run(61);
  EXPECT_TRUE(In(IN_R_MOVE));
  EXPECT_EQ(twin.CarriagePosition(), 2);
}

TEST_F(TwinTest, CommandInterface) {
  // The lines run in order on one twin and build on each other: "tubes" shows 5:- because of the
  // earlier "pull 5", which "clear all" does not undo.
  struct Case {
    const char* line;
    const char* reply;
  } cases[] = {
      {"devices 4", "ok: 4 in the input tube"},
      {"devices -1", "error: devices needs a count 0..100000"},
      {"pull 5", "ok"},
      {"pull 6", "error: pull needs a tube 1..5"},
      {"fault socket-jam always", "ok"},
      {"fault socket-jam twice", "error: fault takes once or always"},
      {"clear all", "ok"},
      {"emer maybe", "error: emer needs on or off"},
      {"emer on", "ok"},
      {"tubes", "1:0 2:0 3:0 4:0 5:-"},
      {"jump", "error: unknown command 'jump' (try help)"},
  };
  for (const Case& c : cases) EXPECT_EQ(twin.Command(c.line), c.reply) << c.line;
  // rfind at position 0 tests for a prefix, so the list of fault names after the first may change
  // without breaking this.
  EXPECT_EQ(twin.Command("fault jam").rfind("error: unknown fault 'jam' (queue-empty, ", 0), 0u);
  // Commands let no model time pass, so the inputs follow at the next step. One millisecond is
  // enough, less than the 3 ms sensor delay.
  Run(1);
  EXPECT_TRUE(In(IN_EMER));
  EXPECT_TRUE(In(IN_TUBE_FAIL));
  twin.Command("run");
  Run(1);
  EXPECT_TRUE(In(IN_RUN));
  Run(100);
  EXPECT_FALSE(In(IN_RUN)) << "RUN is a push button";
}

}  // namespace
}  // namespace taviro
