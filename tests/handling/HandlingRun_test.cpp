// Runs of devices end to end on the handler twin.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "HandlingRig.h"

namespace taviro::testing {
namespace {

class HandlingRun : public HandlingRig {};

// Keeps the devices in the order the twin lists them, so comparing the result with a list checks
// both which devices are in a tube and their order.
std::vector<uint32_t> Ids(const std::vector<TwinDevice>& devices) {
  std::vector<uint32_t> ids;
  for (const TwinDevice& d : devices) ids.push_back(d.id);
  return ids;
}

TEST_F(HandlingRun, DevicesAreSortedByResultLabelledAndCountedUntilCycleEndCloses) {
  PowerUp();
  // One result per device in feeding order: devices 1, 3 and 4 pass and go to tube 1, devices 2
  // and 5 fail and go to tube 5. Labels go on the passes alone, hence three prints below.
  console.pattern = {true, false, true, true, false};
  twin.AddDevices(5);
  ASSERT_TRUE(liner.Start());
  ASSERT_TRUE(CycleEndAfter(5));

  EXPECT_EQ(Ids(twin.TubeContents(1)), (std::vector<uint32_t>{1, 3, 4}));
  EXPECT_EQ(Ids(twin.TubeContents(5)), (std::vector<uint32_t>{2, 5}));
  for (const TwinDevice& d : twin.TubeContents(1)) EXPECT_TRUE(d.labelled) << d.id;
  for (const TwinDevice& d : twin.TubeContents(5)) EXPECT_FALSE(d.labelled) << d.id;
  EXPECT_EQ(liner.TubeScore(1), 3);
  EXPECT_EQ(liner.TubeScore(5), 2);
  EXPECT_EQ(console.Printed(), "P1\r\nP1\r\nP1\r\n") << "one fresh label per labelled device";
  EXPECT_TRUE(console.Logged("3 closed.\r\n"));
  EXPECT_TRUE(AlarmCodes().empty());
  EXPECT_EQ(liner.GetMode(), uint32_t{MODE_READY});
  EXPECT_EQ(supply->GetStep(), 0u);
  EXPECT_EQ(outlet->GetStep(), 0u);
  // Closed: the supply's outputs are off and the outlet is at rest.
  uint32_t working = 0;
  for (uint32_t point :
       {OUT_HOLDER, OUT_DROPPER, OUT_STOPPER, OUT_SLIDER, OUT_VIBRATOR, OUT_GRIPPER, OUT_LOADER,
        OUT_RELEASER, OUT_VACUUM, OUT_LB_TRANS_L, OUT_LABEL_PICKUP, OUT_LABEL_PASTE, OUT_BLOWER}) {
    // Collects the bit of each listed point that is still on, so one left on makes the mask
    // non-zero. OUT_LB_TRANS_R is not in the list because it must be on at rest.
    working |= cards.Outputs() & (1u << point);
  }
  EXPECT_EQ(working, 0u);
  EXPECT_TRUE(liner.ReadOutput(OUT_LB_TRANS_R));
}

TEST_F(HandlingRun, PauseParksBothSequencesAndTheNextStartGoesOnWhereTheyStood) {
  PowerUp();
  twin.AddDevices(3);
  ASSERT_TRUE(liner.Start());
  // Waiting for a second programmed device puts the pause in the middle of the run rather than at
  // its start.
  ASSERT_TRUE(Until([&] { return console.programmed.load() >= 2; }));
  ASSERT_TRUE(liner.Start());  // a step is under way: this press pauses
  EXPECT_EQ(liner.GetMode(), uint32_t{MODE_PAUSE});
  // The mode changes with the press, but the sequences may park later, so the sorted devices are
  // counted after both have stopped.
  ASSERT_TRUE(Until([&] { return BothParked(); }));
  ui.RunFor(50);  // a device already falling lands
  const size_t sorted = InTubes();
  ui.RunFor(200);
  EXPECT_EQ(InTubes(), sorted) << "nothing moves while paused";
  EXPECT_GT(supply->ResumeStep() + outlet->ResumeStep(), 0u);
  ASSERT_TRUE(liner.Start());
  EXPECT_EQ(liner.GetMode(), uint32_t{MODE_RUN});
  ASSERT_TRUE(CycleEndAfter(3));
  EXPECT_EQ(Ids(twin.TubeContents(1)), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_TRUE(AlarmCodes().empty());
}

TEST_F(HandlingRun, FullestPassTubeWithRoomWinsAndWithoutLabellingNothingIsPrinted) {
  console.options = 0;
  PowerUp();
  // With room for two, devices 1 and 2 fill tube 1: its count of 2 equals the length, which makes
  // it full. Device 3 then goes to tube 2, the lowest number among the empty tubes.
  liner.SetTubeLength(2);
  twin.AddDevices(3);
  ASSERT_TRUE(liner.Start());
  ASSERT_TRUE(CycleEndAfter(3));
  EXPECT_EQ(Ids(twin.TubeContents(1)), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(Ids(twin.TubeContents(2)), (std::vector<uint32_t>{3}));
  EXPECT_FALSE(twin.TubeContents(2)[0].labelled);
  EXPECT_EQ(console.Printed(), "");
}

// The drive takes any code that stands on its lines; a code passed on the way
// from one order to the next (5 to 0 through 1) would move the carriage.
TEST_F(HandlingRun, TheCarriageDriveSeesOnlyTheCodesTheOutletOrders) {
  struct Codes {
    std::mutex mutex;
    std::vector<uint32_t> seen{0};
  };
  auto codes = std::make_shared<Codes>();  // the hook outlives the test body
  cards.SetOutputHook([codes](uint32_t outputs) {
    const uint32_t code = (outputs >> OUT_R_CMD0) & 0xF;
    std::lock_guard lock(codes->mutex);
    // Stores a code when it changes: repeated writes with 5 standing give one entry, while a code
    // that shows for a single write, such as 1 between 5 and 0, still gets its own.
    if (code != codes->seen.back()) codes->seen.push_back(code);
  });
  PowerUp();
  console.pattern = {false};
  twin.AddDevices(1);
  ASSERT_TRUE(liner.Start());
  ASSERT_TRUE(CycleEndAfter(1));
  std::lock_guard lock(codes->mutex);
  EXPECT_EQ(codes->seen, (std::vector<uint32_t>{0, 5, 0, 1, 0})) << "fail tube, withdrawn, home";
}

TEST_F(HandlingRun, TubeEndStopsFeedingAndClosesOnceTheQueueIsEmpty) {
  PowerUp();
  twin.AddDevices(6);
  ASSERT_TRUE(liner.Start());
  ASSERT_TRUE(Until([&] {
    // The flag is set again at each check from the second programmed device on, until the run has
    // ended. How many devices get through depends on timing, so the checks below ask for two or
    // more and for a total of six.
    if (console.programmed.load() >= 2) liner.SetStatus(STATUS_TUBEEND, true);
    return console.runEnded.load() > 0;
  }));
  EXPECT_TRUE(console.Logged("3 closed.\r\n"));
  const size_t sorted = InTubes();
  EXPECT_GE(sorted, 2u);
  EXPECT_EQ(sorted + twin.DevicesInInput(), 6u) << "nothing lost, the rest stays in the input";
  EXPECT_EQ(liner.TubeScore(1), static_cast<int32_t>(sorted));
  EXPECT_TRUE(AlarmCodes().empty());
}

TEST_F(HandlingRun, PilotModeCyclesWithoutDevicesAndCountsNothing) {
  console.options = INTERFACE_PILOT | INTERFACE_LABELING;
  console.pilotAnswer = true;
  PowerUp();
  ASSERT_TRUE(liner.Start());
  EXPECT_TRUE(console.Logged("3 Run pilot mode.\r\n"));
  ASSERT_TRUE(CycleEndAfter(3));
  EXPECT_GE(console.programmed.load(), 3);
  for (uint32_t t = 1; t <= 5; ++t) EXPECT_EQ(liner.TubeScore(t), 0) << t;
  EXPECT_EQ(InTubes(), 0u);
  EXPECT_EQ(twin.Counters().moves, 0u) << "the carriage stays home";
  EXPECT_TRUE(AlarmCodes().empty());
  EXPECT_EQ(liner.GetStatus() & STATUS_PILOT, 0u);
}

TEST_F(HandlingRun, DeviceLeftOnTheSocketGoesToTheFailTubeThenTheNormalRunStarts) {
  PowerUp();
  twin.PutDeviceOnSocket();  // device 1
  twin.AddDevices(2);        // devices 2, 3
  // Start is pressed once the console's own LOAD input shows the device, since the outlet-only run
  // expected next is for a socket already taken.
  ASSERT_TRUE(Until([&] { return liner.GetInput(IN_LOAD) == 1; }));
  ASSERT_TRUE(liner.Start());
  EXPECT_NE(liner.GetStatus() & STATUS_OUTLETONLY, 0u);
  EXPECT_EQ(supply->GetStep(), 0u) << "only the outlet runs";
  // The test presses start once. The count of starts reaches 1 after the outlet has cleared the
  // socket, and the normal run follows without a second press.
  ASSERT_TRUE(Until([&] { return console.starts.load() == 1; }));
  EXPECT_EQ(Ids(twin.TubeContents(5)), std::vector<uint32_t>{1});
  EXPECT_EQ(liner.GetStatus() & STATUS_OUTLETONLY, 0u);
  ASSERT_TRUE(CycleEndAfter(2));
  EXPECT_EQ(Ids(twin.TubeContents(1)), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(console.Printed(), "P1\r\nP1\r\n") << "the left device was not a pass";
}

TEST_F(HandlingRun, PanelSwitchesOfTheTwinReachTheConsole) {
  PowerUp();
  twin.AddDevices(1);
  EXPECT_EQ(twin.Command("run"), "ok");
  ASSERT_TRUE(Until([&] { return liner.GetMode() == MODE_RUN; }));
  EXPECT_EQ(console.starts.load(), 1);
  ASSERT_TRUE(Until([&] { return console.programmed.load() >= 1; }));
  EXPECT_EQ(twin.Command("emer on"), "ok");
  ASSERT_TRUE(Until([&] { return liner.GetMode() == MODE_EMERGENCY; }));
  twin.Command("emer off");
  // Before the next start both sequences must be parked, and the 100 ms let the released switch
  // reach the console.
  ASSERT_TRUE(Until([&] { return BothParked(); }));
  ui.RunFor(100);
  ASSERT_TRUE(liner.Start());
  ASSERT_TRUE(CycleEndAfter(1));
  EXPECT_EQ(twin.TubeContents(1).size(), 1u);
}

// The workers as the console makes them, with the sequences' own fixed waits.
TEST(ConsoleWorkers, CarryADeviceIntoItsTube) {
  // The loop comes first because the line is built on it; locals are destroyed in reverse order,
  // so it also outlives the line.
  HeadlessUiLoop ui;
  TwinLineSettings settings = RigSettings();
  settings.consoleWorkers = true;
  CTwinLine line(settings, ui);
  ASSERT_TRUE(line.PowerUp());
  line.console.pattern = {false};
  line.twin.AddDevices(1);
  ASSERT_TRUE(line.liner.Start());
  ASSERT_TRUE(line.CycleEndAfter(1));
  EXPECT_EQ(Ids(line.twin.TubeContents(5)), std::vector<uint32_t>{1});
}

}  // namespace
}  // namespace taviro::testing
