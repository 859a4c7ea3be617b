// Start-up of the machine worker, card access and the input scan, driven tick
// by tick through ScanTick; a few tests run the real scan thread.

#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "core/LinerFakes.h"
#include "core/LinerSignals.h"

namespace taviro::test {
namespace {

// A new port value reaches the image on the 5th tick after the one that first
// read it.
constexpr int kToImage = CLiner::kDebounceTicks + 1;

// Each test gets its own rig and a liner that has passed Init but not Takeoff, so ticks come only
// from the test's own thread. The rig is declared before the liner and is therefore destroyed
// after it, which lets the liner's shutdown still reach the bank and console.
class LinerScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    liner = rig.Make();
    ASSERT_TRUE(liner->Init());
  }
  // Calls add up: the liner keeps its debounce and switch counts between them, so Ticks(x, 4)
  // followed by Ticks(x, 1) is the same run as Ticks(x, 5).
  void Ticks(uint32_t inputs, int n) {
    for (int i = 0; i < n; ++i) liner->ScanTick(SampleOf(inputs));
  }
  LinerRig rig;
  std::unique_ptr<CLiner> liner;
};

TEST_F(LinerScanTest, InitLeavesOnlyVfonOnAndStartsSupervision) {
  // Compares the whole output word, so any other output left ON fails here too.
  EXPECT_EQ(rig.bank.Outputs(), Bit(OUT_VFON));
  EXPECT_TRUE(rig.bank.InputCardOpen());
  EXPECT_TRUE(rig.console.Has("Search built-in card.\r\n", LOG_INFO));
  EXPECT_TRUE(rig.console.Has("start timer.\r\n", LOG_INFO));
  EXPECT_EQ(rig.ui.Period(CLiner::SUPERVISION_TIMER), 200u);
  EXPECT_EQ(liner->TimerResolution(), 1u);
  // Zero times of the console take the machine's defaults; others are copied.
  rig.console.times[TIMES_BUZZER] = 0;
  rig.console.times[TIMES_HOLDER_WORK] = 0;
  liner->RefreshSettings();
  // RefreshSettings carries the console's times over. A zero BUZZER reads back as 3 while a zero
  // HOLDER_WORK reads back as 0, so callers of GetTime must still expect a zero.
  EXPECT_EQ(liner->GetTime(TIMES_BUZZER), 3);
  EXPECT_EQ(liner->GetTime(TIMES_SPARE), 1500);
  EXPECT_EQ(liner->GetTime(TIMES_HOLDER_WORK), 0);
  // Only a lower bound, so the test holds however often Init and RefreshSettings load the workers'
  // settings between them.
  EXPECT_GE(rig.supply->loadTimes.load(), 1);
  EXPECT_GE(rig.voice->loads.load(), 1);
}

// The points form one 32-bit word, so 31 is the last valid index. Refused reads return 0, the same
// as a point that is OFF, and a refused SETINLET returns the same code as a full table, so callers
// can't tell these cases apart.
TEST_F(LinerScanTest, PointsOfThirtyTwoOrMoreAreRefused) {
  const uint32_t before = rig.bank.Outputs();
  liner->SetOutput(32, true);
  liner->SetOutput(200, true);
  EXPECT_EQ(rig.bank.Outputs(), before);
  EXPECT_EQ(liner->GetInput(32), 0u);
  EXPECT_EQ(liner->ReadOutput(32), 0u);
  Event event;
  EXPECT_EQ(liner->SETINLET(32, LEVEL_ON, event), CLiner::kInletFull);
}

TEST_F(LinerScanTest, OutputsReachTheCardAndReadBack) {
  liner->SetOutput(OUT_HOLDER, true);
  EXPECT_TRUE(rig.bank.Outputs() & Bit(OUT_HOLDER));
  EXPECT_EQ(liner->ReadOutput(OUT_HOLDER), 1u);
  // The exact match also shows that no other output of port 1 is ON in the image.
  EXPECT_EQ(liner->GetOutputPort(1), MaskOf(OUT_HOLDER));
  liner->SetOutput(OUT_HOLDER, false);
  EXPECT_EQ(liner->ReadOutput(OUT_HOLDER), 0u);
}

TEST_F(LinerScanTest, FailedWriteIsLoggedAndTheImageKeepsTheNewBit) {
  rig.bank.FailCall(SimCardCall::WritePort, true);
  liner->SetOutput(OUT_SLIDER, true);
  // From here the image and the card disagree: the image holds the slider bit and the card
  // doesn't, because the image isn't rolled back after a failed write.
  EXPECT_EQ(liner->GetOutputPort(1), MaskOf(OUT_SLIDER));
  EXPECT_FALSE(rig.bank.Outputs() & Bit(OUT_SLIDER));
  EXPECT_TRUE(rig.console.Has("simulated card failure", LOG_FAILURE));
  EXPECT_TRUE(rig.console.Has("\r\n", LOG_FAILURE));
  // A failed read-back is reported the same way; the write itself went out.
  rig.bank.FailCall(SimCardCall::WritePort, false);
  rig.bank.FailCall(SimCardCall::ReadBack, true);
  // The first half has already logged the same text, so without clearing it the check below would
  // pass on the old line.
  rig.console.ClearLog();
  liner->SetOutput(OUT_GRIPPER, true);
  EXPECT_TRUE(rig.bank.Outputs() & Bit(OUT_GRIPPER));
  EXPECT_TRUE(rig.console.Has("simulated card failure", LOG_FAILURE));
  EXPECT_EQ(liner->ReadOutput(OUT_GRIPPER), 0u);  // the read fails
}

TEST_F(LinerScanTest, ConcurrentWritersToOnePortBothReachTheCard) {
  auto writer = [&](uint32_t first) {
    // One thread writes the even points of port 0, the other the odd ones, all in one shared byte;
    // an unguarded read-modify-write would lose the other thread's bits. Odd rounds switch OFF,
    // but the last round, 499, is forced ON, so both threads must end with their four bits set:
    // 0xFF.
    for (int round = 0; round < 500; ++round)
      for (uint32_t p = first; p < 8; p += 2) liner->SetOutput(p, round % 2 == 0 || round == 499);
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  EXPECT_EQ(rig.bank.Outputs() & 0xFF, 0xFFu);
  EXPECT_EQ(liner->GetOutputPort(0), 0xFF);
}

TEST_F(LinerScanTest, DebounceTakesAPortValueOnTheFifthStableTick) {
  const uint32_t queue = Bit(IN_QUEUE);
  Ticks(queue, kToImage - 1);
  EXPECT_EQ(liner->GetInput(IN_QUEUE), 0u);
  Ticks(queue, 1);
  EXPECT_EQ(liner->GetInput(IN_QUEUE), 1u);
  // A change in between starts the count again.
  Ticks(0, 3);
  Ticks(Bit(IN_LOAD) | queue, 1);
  // The three OFF ticks from before the disturbance no longer count. If they did, these kToImage -
  // 1 ticks would be more than enough to clear the input, yet it still reads 1.
  Ticks(0, kToImage - 1);
  EXPECT_EQ(liner->GetInput(IN_QUEUE), 1u);
  Ticks(0, 1);
  EXPECT_EQ(liner->GetInput(IN_QUEUE), 0u);
  // A port that toggles every tick never reaches the image.
  for (int i = 0; i < 50; ++i) Ticks(i % 2 ? Bit(IN_EGRESS) : 0, 1);
  EXPECT_EQ(liner->GetInput(IN_EGRESS), 0u);
  // Ports debounce independently: port 3 settles while port 1 still toggles.
  for (int i = 0; i < kToImage; ++i) Ticks(Bit(IN_TUBE_PASS3) | (i % 2 ? Bit(IN_EGRESS) : 0), 1);
  EXPECT_EQ(liner->GetInput(IN_TUBE_PASS3), 1u);
  EXPECT_EQ(liner->GetInput(IN_EGRESS), 0u);
}

TEST_F(LinerScanTest, FailedPortReadKeepsTheImage) {
  Ticks(Bit(IN_QUEUE), kToImage);
  InputSample sample = SampleOf(0);
  sample[PortOf(IN_QUEUE)].ok = false;
  // Ten ticks last longer than the debounce, so if the data of a failed read were used, the 0 in
  // this sample would have cleared the input by now.
  for (int i = 0; i < 10; ++i) liner->ScanTick(sample);
  EXPECT_EQ(liner->GetInput(IN_QUEUE), 1u);
}

// Watched switches: ticks after the input reached the image until the event.
struct SwitchCase {
  const char* name;
  uint32_t input;
  int event;
  int ticks;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one from LinerScanTest.
class LinerSwitchTest : public LinerScanTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(LinerSwitchTest, FiresOncePerOnPeriodAfterItsCount) {
  const SwitchCase c = GetParam();
  Event& event = liner->GetEvent(c.event);
  Ticks(Bit(c.input), kToImage);  // in the image now
  ASSERT_EQ(liner->GetInput(c.input), 1u);
  // The count starts once the input is in the image. For Run, 14 further ticks stay silent and the
  // 15th sets the event.
  Ticks(Bit(c.input), c.ticks - 1);
  EXPECT_FALSE(event.IsSet());
  Ticks(Bit(c.input), 1);
  EXPECT_TRUE(event.IsSet());
  // Cleared by hand so that the checks below can only see a newly raised event.
  event.Reset();
  Ticks(Bit(c.input), 3 * c.ticks);  // held: no second event
  EXPECT_FALSE(event.IsSet());
  // kToImage ticks bring the OFF into the image; the rest would be time enough for an event if OFF
  // counted as well. This OFF period is also what lets the switch fire again.
  Ticks(0, kToImage + 2 * c.ticks);  // OFF never fires
  EXPECT_FALSE(event.IsSet());
  Ticks(Bit(c.input), kToImage + c.ticks);  // pressed again
  EXPECT_TRUE(event.IsSet());
}

TEST_P(LinerSwitchTest, APulseOfItsCountRaisesNothing) {
  // The image follows the raw pulse with the debounce delay and stays ON as
  // many ticks as the pulse lasted: the count runs out only one tick later.
  const SwitchCase c = GetParam();
  Ticks(Bit(c.input), c.ticks);
  // For Run the image turns ON at tick kToImage, so the event would be due at tick kToImage + 15.
  // The raw input is OFF from tick 16 and that OFF reaches the image on the very same tick,
  // kToImage + 15, which cancels the count.
  Ticks(0, kToImage + c.ticks);
  EXPECT_FALSE(liner->GetEvent(c.event).IsSet());
}

INSTANTIATE_TEST_SUITE_P(
    Switches, LinerSwitchTest,
    ::testing::Values(SwitchCase{"Run", IN_RUN, CLiner::EV_RUNSWITCH, 15},
                      SwitchCase{"Emergency", IN_EMER, CLiner::EV_EMERGENCY, 15},
                      SwitchCase{"MotorAlarm", IN_R_ALARM, CLiner::EV_MOTORALARM, 150}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinerScanTest, InletTableHoldsNinetySevenWatchesAndReusesFreedEntries) {
  Event event;
  // Indexes start at 1, and the same input, level and event may be registered repeatedly, each
  // taking its own entry. The 98th request is refused.
  for (uint32_t i = 1; i <= 97; ++i) ASSERT_EQ(liner->SETINLET(IN_LOAD, LEVEL_ON, event), i);
  EXPECT_EQ(liner->SETINLET(IN_LOAD, LEVEL_ON, event), CLiner::kInletFull);
  liner->KILLINLET(40);
  EXPECT_EQ(liner->SETINLET(IN_QUEUE, LEVEL_OFF, event), 40u);
  // Killing one entry made room for exactly one watch, so the table is full again.
  EXPECT_EQ(liner->SETINLET(IN_QUEUE, LEVEL_OFF, event), CLiner::kInletFull);
}

TEST_F(LinerScanTest, FreedEntryIsReusedBeforeTheEndMarkMoves) {
  Event event;
  EXPECT_EQ(liner->SETINLET(IN_LOAD, LEVEL_ON, event), 1u);
  EXPECT_EQ(liner->SETINLET(IN_LOAD, LEVEL_ON, event), 2u);
  liner->KILLINLET(1);
  EXPECT_EQ(liner->SETINLET(IN_QUEUE, LEVEL_ON, event), 1u);
  // The gap at 1 has been filled, so the table now grows past entry 2.
  EXPECT_EQ(liner->SETINLET(IN_QUEUE, LEVEL_ON, event), 3u);
}

TEST_F(LinerScanTest, WatchesFireOnTheNextImageChangeAndFreeThemselves) {
  Event onLoad, onLoadToo, offQueue, never;
  Ticks(Bit(IN_LOAD), kToImage);  // LOAD already ON before the watches exist
  const uint32_t a = liner->SETINLET(IN_LOAD, LEVEL_ON, onLoad);
  const uint32_t b = liner->SETINLET(IN_LOAD, LEVEL_ON, onLoadToo);
  liner->SETINLET(IN_QUEUE, LEVEL_OFF, offQueue);
  liner->SETINLET(IN_QUEUE, 0x33, never);  // neither level code
  Ticks(Bit(IN_LOAD), 20);                 // no image change: nothing fires
  EXPECT_FALSE(onLoad.IsSet());
  // Only TUBE_FAIL changes here, yet the LOAD and QUEUE watches fire. An image change on any port
  // makes the liner compare every watch with the current level of its input, so a level that was
  // already present counts; the input itself needs no edge.
  Ticks(Bit(IN_LOAD) | Bit(IN_TUBE_FAIL), kToImage);  // any port's image changes
  EXPECT_TRUE(onLoad.IsSet());
  EXPECT_TRUE(onLoadToo.IsSet());
  EXPECT_TRUE(offQueue.IsSet());
  EXPECT_FALSE(never.IsSet());
  // Fired entries are free again and the next registration takes the first.
  Event next;
  // Both LOAD entries are free, and the search takes the lowest index.
  EXPECT_EQ(liner->SETINLET(IN_EGRESS, LEVEL_ON, next), std::min(a, b));
}

TEST_F(LinerScanTest, KilledWatchNeverFires) {
  Event event;
  const uint32_t index = liner->SETINLET(IN_QUEUE, LEVEL_ON, event);
  liner->KILLINLET(index);
  // Enough ticks to bring QUEUE into the image, the change that would have fired the watch.
  Ticks(Bit(IN_QUEUE), kToImage);
  EXPECT_FALSE(event.IsSet());
}

TEST_F(LinerScanTest, TriggerSetsItsEventOnceAndCanBeKilled) {
  Event fired, killed;
  const TimerId id = liner->Trigger(5, fired);
  ASSERT_NE(id, 0u);
  const TimerId other = liner->Trigger(5000, killed);
  // The event is a local of this test, so its trigger must be killed before the function returns
  // and the event is destroyed.
  liner->KillTrigger(other);
  EXPECT_TRUE(fired.Wait(2000));
  EXPECT_FALSE(killed.IsSet());
}

// --- the real scan thread -------------------------------------------------------

TEST_F(LinerScanTest, ScanThreadDebouncesWatchesAndPressesStart) {
  ASSERT_TRUE(liner->Takeoff());
  EXPECT_FALSE(liner->Takeoff());
  Event queued;
  // Registered before the input is raised. The other way round, the image could change first and
  // the watch would then wait for some later change.
  liner->SETINLET(IN_QUEUE, LEVEL_ON, queued);
  rig.bank.SetInput(IN_QUEUE, true);
  EXPECT_TRUE(queued.Wait(2000));
  EXPECT_EQ(liner->GetInput(IN_QUEUE), 1u);

  liner->SetOutput(OUT_VIBRATOR, true);
  rig.bank.SetInput(IN_RUN, true);
  // Polls for up to about 2 s, because the press is made by the liner's threads and not by this
  // one.
  for (int i = 0; i < 200 && rig.console.startPresses.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The switch is still ON, and a held switch counts as one press.
  EXPECT_EQ(rig.console.startPresses.load(), 1);
  // Read right after the press is seen, so the vibrator, switched ON above, has to be OFF by the
  // time the press is counted.
  EXPECT_FALSE(rig.bank.Outputs() & Bit(OUT_VIBRATOR));
}

TEST_F(LinerScanTest, EmergencySwitchPressesAndReleasesTheButton) {
  ASSERT_TRUE(liner->Takeoff());
  rig.bank.SetInput(IN_EMER, true);
  for (int i = 0; i < 200 && rig.console.emergencyPresses.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rig.console.emergencyPresses.load(), 1);
  // The input is still ON, so no release has been reported.
  EXPECT_EQ(rig.console.emergencyReleases.load(), 0);
}

TEST_F(LinerScanTest, MotorAlarmStopsTheMachine) {
  ASSERT_TRUE(liner->Takeoff());
  rig.bank.SetInput(IN_R_ALARM, true);
  // Waits up to about 3 s, since this input must stay ON for 150 ticks where the switches need 15.
  for (int i = 0; i < 300 && liner->GetMode() != MODE_ALARM; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(liner->GetMode(), MODE_ALARM);
  EXPECT_TRUE(rig.console.Has("Transfer motor alarm! \r\n", LOG_ALARM));
}

TEST(LinerShutdown, OutputsAreOffBeforeTheCardsClose) {
  LinerRig rig;
  {
    // The inner scope destroys the liner while the rig lives on, so the bank can still be asked
    // how the cards were closed.
    auto liner = rig.Make();
    ASSERT_TRUE(liner->Init());
    ASSERT_TRUE(liner->Takeoff());
    liner->SetOutput(OUT_BLOWER, true);
    liner->SetOutput(OUT_HOLDER, true);
  }
  EXPECT_FALSE(rig.bank.OutputCardOpen());
  EXPECT_FALSE(rig.bank.InputCardOpen());
  // The outputs as they stood at the moment of closing; looking at them only afterwards would not
  // prove the order.
  EXPECT_EQ(rig.bank.OutputsAtClose(), 0u);
}

TEST(LinerShutdown, TerminationSignalSwitchesEveryOutputOff) {
  LinerRig rig;
  auto liner = rig.Make();
  ASSERT_TRUE(liner->Init());
  liner->SetOutput(OUT_BLOWER, true);
  // The event and the number are declared outside the watch's scope because the handler refers to
  // them and must not outlive them.
  Event handled;
  std::atomic<int> signalSeen{0};
  {
    CTerminationWatch watch([&](int signalNumber) {
      liner->SwitchAllOutputsOff();
      signalSeen.store(signalNumber);
      // Set last: the test reads the number and the outputs as soon as this event wakes it.
      handled.Set();
    });
    // An ASSERT because without an installed handler the SIGTERM below would end the whole test
    // program.
    ASSERT_TRUE(watch.Installed());
    // Only one watch can be installed at a time; the refused second one must not take the signal
    // away from the first.
    CTerminationWatch second([](int) {});
    EXPECT_FALSE(second.Installed());
    ::kill(::getpid(), SIGTERM);
    ASSERT_TRUE(handled.Wait(5000));
  }
  EXPECT_EQ(signalSeen.load(), SIGTERM);
  EXPECT_EQ(rig.bank.Outputs(), 0u);
  EXPECT_TRUE(rig.bank.OutputCardOpen());  // the normal shutdown closes them later
}

// --- start-up failures ------------------------------------------------------------

struct CardFault {
  const char* name;
  SimCardConfig config;
  const char* message;  // level 2
};

class LinerCardFaultTest : public ::testing::TestWithParam<CardFault> {};

TEST_P(LinerCardFaultTest, InitFailsWithTheMessageAndBothCardsClosed) {
  LinerRig rig(GetParam().config);
  auto liner = rig.Make();
  EXPECT_FALSE(liner->Init());
  EXPECT_TRUE(rig.console.Has("Search built-in card.\r\n", LOG_INFO));
  EXPECT_TRUE(rig.console.Has(GetParam().message, LOG_FAILURE)) << rig.console.Text();
  // Matters most where just one card is missing: the other one must not be left open after the
  // failed Init.
  EXPECT_FALSE(rig.bank.InputCardOpen());
  EXPECT_FALSE(rig.bank.OutputCardOpen());
  EXPECT_FALSE(liner->CardsOpen());
  EXPECT_EQ(rig.bank.Outputs(), 0u);
}

// failMask holds one bit per SimCardCall, so 1u << unsigned(SimCardCall::Open) makes just that
// call fail. failText is the text expected in the log when counting or listing the devices fails.
SimCardConfig Config(bool in, bool out, uint32_t extra = 0, uint32_t failMask = 0) {
  SimCardConfig c;
  c.inputCard = in;
  c.outputCard = out;
  c.extraDevices = extra;
  c.failMask = failMask;
  c.failText = "no driver";
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Cards, LinerCardFaultTest,
    ::testing::Values(
        CardFault{"NoInputCard", Config(false, true), "Device PCI-1733 open error.\r\n"},
        CardFault{"NoOutputCard", Config(true, false), "Device PCI-1734 open error.\r\n"},
        CardFault{"NoCards", Config(false, false), "Not found I/O card.\r\n"},
        // Three devices in front push the output card out of the four searched.
        CardFault{"OutputBeyondFour", Config(true, true, 3), "Device PCI-1734 open error.\r\n"},
        CardFault{"CountFails", Config(true, true, 0, 1u << unsigned(SimCardCall::DeviceCount)),
                  "no driver"},
        CardFault{"ListFails", Config(true, true, 0, 1u << unsigned(SimCardCall::DeviceList)),
                  "no driver"},
        CardFault{"OpenFails", Config(true, true, 0, 1u << unsigned(SimCardCall::Open)),
                  "Device PCI-1734 open error.\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two extra devices and the two cards make four, exactly the number searched; a third extra would
// push the output card out.
TEST(LinerInit, TwoExtraDevicesStillFindBothCards) {
  LinerRig rig(Config(true, true, 2));
  auto liner = rig.Make();
  EXPECT_TRUE(liner->Init());
}

TEST(LinerInit, WorkerThatCannotStartFailsInit) {
  struct Case {
    bool supply, outlet, voice;
    const char* message;
  };
  // In each case exactly one worker refuses to start, so the message must name that one.
  for (const Case& c : {Case{false, true, true, "Can't start the thread(supplyer).\r\n"},
                        Case{true, false, true, "Can't start the thread(outliner).\r\n"},
                        Case{true, true, false, "Can't start the thread(voice).\r\n"}}) {
    // A fresh rig per case, so neither log lines nor a running timer carry over from the previous
    // one.
    LinerRig rig;
    rig.supplyStarts = c.supply;
    rig.outletStarts = c.outlet;
    rig.voiceStarts = c.voice;
    auto liner = rig.Make();
    EXPECT_FALSE(liner->Init()) << c.message;
    EXPECT_TRUE(rig.console.Has(c.message, LOG_FAILURE)) << c.message;
    EXPECT_FALSE(rig.ui.Running(CLiner::SUPERVISION_TIMER));
  }
}

}  // namespace
}  // namespace taviro::test
