// Run control, signalling, actuator operations and the supervision timer of
// the machine worker. Window timers are fired by hand; inputs reach the image
// through ScanTick.

#include <gtest/gtest.h>

#include "core/LinerFakes.h"

namespace taviro::test {
namespace {

// Inputs are debounced, so a new pattern has to be seen in this many scans in a row before it is
// in the image.
constexpr int kToImage = CLiner::kDebounceTicks + 1;
constexpr uint32_t kLampBits = Bit(OUT_LAMP1) | Bit(OUT_LAMP3);

// Each test gets a fresh rig and an initialised liner. No real time passes: supervision advances
// only through Supervise and inputs only through Inputs, so the order of these calls is the whole
// schedule.
class LinerRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    liner = rig.Make();
    // A fatal failure in SetUp keeps the test body from running with a half-built liner.
    ASSERT_TRUE(liner->Init());
  }
  void Inputs(uint32_t inputs) {
    for (int i = 0; i < kToImage; ++i) liner->ScanTick(SampleOf(inputs));
  }
  void Supervise(int ticks = 1) { rig.ui.Fire(CLiner::SUPERVISION_TIMER, ticks); }
  // The first five supervision ticks initialise the machine (lamps, buzzer
  // and homing); tests of later ticks start after them.
  void PastInitialisation() {
    Supervise(5);
    // The fifth tick has started the motor reset. Stopping its timer keeps homing from adding log
    // text and output changes to the test that follows.
    rig.ui.KillTimer(liner.get(), CLiner::MOTORRESET_TIMER);
    rig.console.ClearLog();
  }
  bool Out(uint32_t point) const { return (rig.bank.Outputs() & Bit(point)) != 0; }
  // Counts the buzzer's ON phases over a number of supervision ticks.
  int BuzzerPhases(int ticks) {
    int phases = 0;
    // Begins with the present state, so a beep already sounding is not counted. Only changes from
    // off to on are.
    bool was = Out(OUT_BUZZER);
    for (int i = 0; i < ticks; ++i) {
      Supervise();
      if (Out(OUT_BUZZER) && !was) ++phases;
      was = Out(OUT_BUZZER);
    }
    return phases;
  }

  // Declared before the liner and so destroyed after it; the liner uses the rig until its end.
  LinerRig rig;
  std::unique_ptr<CLiner> liner;
};

TEST_F(LinerRunTest, NormalStartRunsBothSequences) {
  EXPECT_TRUE(liner->Start());
  EXPECT_EQ(liner->GetMode(), MODE_RUN);
  EXPECT_TRUE(liner->GetStatus() & STATUS_RUN);
  EXPECT_EQ(rig.supply->goes.load(), 1);
  EXPECT_EQ(rig.outlet->goes.load(), 1);
  // Running shows as LAMP 3 alone, in contrast to the ready state, which lights both lamps.
  EXPECT_EQ(rig.bank.Outputs() & kLampBits, Bit(OUT_LAMP3));
  EXPECT_FALSE(Out(OUT_BUZZER));
}

TEST_F(LinerRunTest, StartWithADialogOpenIsRefusedSilently) {
  liner->SetStatus(STATUS_DIALOG, true);
  EXPECT_FALSE(liner->Start());
  EXPECT_FALSE(Out(OUT_BUZZER));
  EXPECT_EQ(liner->GetMode(), MODE_READY);
  EXPECT_EQ(rig.supply->goes.load(), 0);
}

TEST_F(LinerRunTest, StartWhileAStepRunsPausesAndTheNextStartResumes) {
  PastInitialisation();
  ASSERT_TRUE(liner->Start());
  // Any step other than 0 means the sequence is in the middle of its work. Start then acts as a
  // pause switch and still returns true.
  rig.supply->step.store(7);
  liner->SetOutput(OUT_VIBRATOR, true);
  EXPECT_TRUE(liner->Start());
  EXPECT_EQ(liner->GetMode(), MODE_PAUSE);
  EXPECT_TRUE(liner->GetStatus() & STATUS_PAUSE);
  EXPECT_EQ(rig.supply->stops.load(), 1);
  EXPECT_EQ(rig.outlet->stops.load(), 1);
  // Pausing also switches off the actuator set by hand above.
  EXPECT_FALSE(Out(OUT_VIBRATOR));
  EXPECT_EQ(liner->BeepsLeft(), 1u);
  // LAMP 3 blinks in phases of three ticks (600 ms); the first may be shorter.
  std::string lamp3;
  // Thirteen samples leave room for at most one leading '1' before the twelve characters compared
  // below.
  for (int i = 0; i < 13; ++i) {
    Supervise();
    lamp3 += Out(OUT_LAMP3) ? '1' : '0';
    EXPECT_FALSE(Out(OUT_LAMP1));
  }
  // Starts at the first dark sample, which skips the rest of the phase that was running when
  // sampling began.
  EXPECT_EQ(lamp3.substr(lamp3.find('0'), 12), "000111000111");

  rig.supply->step.store(0);
  EXPECT_TRUE(liner->Start());
  EXPECT_EQ(liner->GetMode(), MODE_RUN);
  EXPECT_FALSE(liner->GetStatus() & STATUS_PAUSE);
}

TEST_F(LinerRunTest, StartIsRefusedWhileTheEmergencySwitchOrButtonIsOn) {
  Inputs(Bit(IN_EMER));
  EXPECT_FALSE(liner->Start());
  EXPECT_TRUE(rig.console.Has("Pressed emergency switch.\r\n", LOG_FAILURE));
  EXPECT_EQ(liner->BeepsLeft(), 1u);
  // Releases the switch, so that the second refusal can only come from the button.
  Inputs(0);
  rig.console.emergencyButton.store(true);
  EXPECT_FALSE(liner->Start());
  EXPECT_TRUE(rig.console.Has("Pressed emergency button.\r\n", LOG_FAILURE));
  EXPECT_EQ(liner->GetMode(), MODE_READY);
}

TEST_F(LinerRunTest, BuzzerCheckMakesTheFirstStartAfterAnAlarmOnlySilence) {
  rig.console.options.store(INTERFACE_BUZZER_CHECK);
  liner->AlarmStop(5);
  ASSERT_TRUE(Out(OUT_BUZZER));
  // The first Start reports false and leaves the alarm mode alone; it only turns the buzzer off.
  // With the buzzer silent, the second one gets through and clears the alarm.
  EXPECT_FALSE(liner->Start());
  EXPECT_FALSE(Out(OUT_BUZZER));
  EXPECT_EQ(liner->GetMode(), MODE_ALARM);
  EXPECT_TRUE(liner->Start());
  EXPECT_EQ(liner->GetMode(), MODE_RUN);
  EXPECT_FALSE(liner->GetStatus() & STATUS_ALARM);
}

TEST_F(LinerRunTest, DeviceLeftOnTheSocketRunsOnlyTheOutlet) {
  // Remembered to show that an outlet-only start leaves the lamps alone.
  const uint32_t lamps = rig.bank.Outputs() & kLampBits;
  Inputs(Bit(IN_LOAD));
  EXPECT_TRUE(liner->Start());
  // The outlet is told to resume at step 4, and only the outlet gets a go. The mode stays ready,
  // so this does not count as a run.
  EXPECT_EQ(rig.outlet->resume.load(), 4u);
  EXPECT_EQ(rig.outlet->goes.load(), 1);
  EXPECT_EQ(rig.supply->goes.load(), 0);
  EXPECT_TRUE(liner->GetStatus() & STATUS_OUTLETONLY);
  EXPECT_EQ(liner->GetMode(), MODE_READY);
  EXPECT_EQ(rig.bank.Outputs() & kLampBits, lamps);
}

TEST_F(LinerRunTest, EndButtonsAreCopiedButAFreshRunClearsThem) {
  ASSERT_TRUE(liner->Start());
  rig.console.cycleEndButton.store(true);
  EXPECT_TRUE(liner->Start());  // from run mode: kept
  EXPECT_TRUE(liner->GetStatus() & STATUS_CYCLEEND);
  liner->CloseRun();
  // The button still reads as pressed here, so the cleared flag comes from the fresh start and not
  // from a released button.
  EXPECT_TRUE(liner->Start());  // from ready mode: cleared
  EXPECT_FALSE(liner->GetStatus() & STATUS_CYCLEEND);
}

TEST_F(LinerRunTest, EmptyQueueOffersPilotMode) {
  rig.console.options.store(INTERFACE_PILOT);
  rig.console.answerYes = false;
  // Answering no makes Start fail without leaving ready mode.
  EXPECT_FALSE(liner->Start());
  ASSERT_EQ(rig.console.questions.size(), 1u);
  EXPECT_EQ(rig.console.questions[0], "Quorin|Empty queue\r\nRun pilot mode?     \r\n");
  EXPECT_EQ(liner->GetMode(), MODE_READY);

  rig.console.answerYes = true;
  EXPECT_TRUE(liner->Start());
  EXPECT_TRUE(liner->GetStatus() & STATUS_PILOT);
  EXPECT_TRUE(rig.console.Has("Run pilot mode.\r\n", LOG_INFO));

  // Devices waiting: no question.
  liner->CloseRun();
  Inputs(Bit(IN_QUEUE));
  EXPECT_TRUE(liner->Start());
  // Still two: one question for the refused start and one for the accepted one. The third start
  // found the queue sensor on.
  EXPECT_EQ(rig.console.questions.size(), 2u);
}

TEST_F(LinerRunTest, EmergencyActsOnlyWhileASequenceWorks) {
  // Both steps are 0, so there is nothing to stop and the call has no effect.
  liner->Emergency();
  EXPECT_EQ(liner->GetMode(), MODE_READY);
  EXPECT_EQ(rig.supply->stops.load(), 0);

  // One working sequence is enough, yet the supply, which is idle, gets its stop as well.
  rig.outlet->step.store(12);
  liner->Emergency();
  EXPECT_EQ(liner->GetMode(), MODE_EMERGENCY);
  EXPECT_TRUE(liner->GetStatus() & STATUS_PAUSE);
  EXPECT_EQ(rig.supply->stops.load(), 1);
  EXPECT_TRUE(Out(OUT_LAMP1));
  EXPECT_FALSE(Out(OUT_LAMP3));
  EXPECT_TRUE(rig.console.Has(
      "User emergency switch.\r\nRelease emergency switch and press run switch.\r\n", LOG_ALARM));
}

TEST_F(LinerRunTest, BothWorkersClosedEndTheRunOnce) {
  rig.console.options.store(INTERFACE_VOICE);
  ASSERT_TRUE(liner->Start());
  // The first of the two flags must not end the run; the supply may finish while the outlet is
  // still at work.
  liner->SetStatus(STATUS_SUPPLYCLOSED, true);
  EXPECT_EQ(rig.console.runEnded.load(), 0);
  // The second flag completes the pair, and SetStatus ends the run within the call, with no
  // supervision tick in between.
  liner->SetStatus(STATUS_OUTLETCLOSED, true);
  EXPECT_EQ(rig.console.runEnded.load(), 1);
  EXPECT_TRUE(rig.console.Has("closed.\r\n", LOG_INFO));
  EXPECT_EQ(rig.voice->Queued(), std::vector<uint32_t>{12});
  EXPECT_EQ(liner->GetMode(), MODE_READY);
  // The closed flags are cleared together with the run flag, so the next run begins with neither
  // set.
  EXPECT_EQ(liner->GetStatus() & (STATUS_RUN | STATUS_SUPPLYCLOSED | STATUS_OUTLETCLOSED), 0u);
  EXPECT_EQ(rig.supply->closes.load(), 1);
  EXPECT_EQ(rig.outlet->closes.load(), 1);
  // Both lamps lit is the ready state again.
  EXPECT_EQ(rig.bank.Outputs() & kLampBits, kLampBits);
}

TEST_F(LinerRunTest, AlarmStopStopsBeepsAndAnnounces) {
  PastInitialisation();
  rig.console.options.store(INTERFACE_VOICE);
  // Two beeps per alarm. The new value takes effect through RefreshSettings.
  rig.console.times[TIMES_BUZZER] = 2;
  liner->RefreshSettings();
  liner->SetOutput(OUT_VIBRATOR, true);
  liner->AlarmStop(9);
  EXPECT_EQ(liner->GetMode(), MODE_ALARM);
  EXPECT_TRUE(liner->GetStatus() & STATUS_ALARM);
  EXPECT_EQ(rig.supply->stops.load(), 1);
  EXPECT_FALSE(Out(OUT_VIBRATOR));
  EXPECT_EQ(rig.voice->Queued(), std::vector<uint32_t>{5});
  // The beep that begins inside AlarmStop is already on when counting starts, so of the two only
  // the second is seen as a change.
  EXPECT_EQ(BuzzerPhases(30), 1);  // the first beep started with the alarm
  EXPECT_FALSE(Out(OUT_BUZZER));
}

TEST_F(LinerRunTest, AlarmCodesMapToVoicesOnlyWithTheVoiceOption) {
  liner->Announce(1);
  // Without the option the code is dropped, not kept for later.
  EXPECT_TRUE(rig.voice->Queued().empty());
  rig.console.options.store(INTERFACE_VOICE);
  for (uint32_t code :
       {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 15u, 19u, 24u, 25u, 26u, 200u})
    liner->Announce(code);
  // Nineteen codes go in and twelve voices come out, in call order, so at least seven codes are
  // silent. Voices 6 and 10 appear twice because different codes share them.
  EXPECT_EQ(rig.voice->Queued(), (std::vector<uint32_t>{1, 2, 6, 8, 7, 3, 6, 5, 4, 10, 10, 12}));
}

TEST_F(LinerRunTest, QueueAlarmBlinksAndClears) {
  rig.console.options.store(INTERFACE_VOICE);
  liner->QueueAlarm(true);
  EXPECT_TRUE(rig.console.Has("Not found device at queue-sensor.\r\n", LOG_ALARM));
  EXPECT_EQ(rig.voice->Queued(), std::vector<uint32_t>{1});
  EXPECT_EQ(liner->BeepsLeft(), 3u);
  liner->QueueAlarm(false);
  // Clearing the alarm also drops the beeps still due, instead of letting them run out.
  EXPECT_EQ(liner->BeepsLeft(), 0u);
  EXPECT_EQ(rig.bank.Outputs() & kLampBits, Bit(OUT_LAMP3));
}

TEST_F(LinerRunTest, SetBuzzerGivesItsBeepsAndEndsOff) {
  PastInitialisation();
  liner->SetBuzzer(3, true);
  // Three beeps in all: one is already sounding when SetBuzzer returns, and two more start during
  // the 40 ticks.
  EXPECT_EQ(BuzzerPhases(40), 2);  // plus the phase SetBuzzer began
  EXPECT_FALSE(Out(OUT_BUZZER));
  EXPECT_EQ(liner->BeepsLeft(), 0u);
}

TEST_F(LinerRunTest, OrderTransferWritesTheCodeBits) {
  // 5 is binary 0101, so R_CMD0 and R_CMD2 go on while R_CMD1 and R_CMD3 stay off.
  liner->OrderTransfer(5);
  EXPECT_TRUE(Out(OUT_R_CMD0));
  EXPECT_FALSE(Out(OUT_R_CMD1));
  EXPECT_TRUE(Out(OUT_R_CMD2));
  EXPECT_FALSE(Out(OUT_R_CMD3));
  liner->OrderTransfer(0);
  // The mask looks at outputs 4 to 7 only; others, such as the lamps, may be on.
  EXPECT_EQ(rig.bank.Outputs() & 0xF0, 0u);
}

TEST_F(LinerRunTest, SupervisionInitialisesTheMachineAfterOneSecond) {
  rig.console.socket.store(SOCKET_PASS);
  // A tick stands for 200 ms, so four ticks are 800 ms and the initialisation is not yet due.
  Supervise(4);
  EXPECT_EQ(rig.bank.Outputs(), Bit(OUT_VFON));
  Supervise();
  EXPECT_TRUE(rig.console.Has("Ver 1.1a\r\n", LOG_INFO));
  EXPECT_TRUE(rig.console.Has("Initialize just wait...\r\n", LOG_INFO));
  // Compares the whole output word, so an additional output switched on by mistake would fail here
  // too.
  EXPECT_EQ(rig.bank.Outputs(), Bit(OUT_VFON) | kLampBits | Bit(OUT_MOTOR_RESET));
  // Initialisation forgets the result of a previous device: the socket was set to pass above.
  EXPECT_EQ(rig.console.socket.load(), SOCKET_EMPTY);
  EXPECT_TRUE(rig.ui.Running(CLiner::MOTORRESET_TIMER));
  // A handler reset waits one second again; a second one meanwhile is refused.
  liner->ResetHandler();
  liner->ResetHandler();
  EXPECT_TRUE(rig.console.Has("(-_-)h\r\n", LOG_INFO));
}

TEST_F(LinerRunTest, InitMachineKeepsOnlyDialogAndOutletOnly) {
  // Sets flags of both kinds, so the test sees which survive as well as which are cleared.
  liner->SetStatus(STATUS_DIALOG | STATUS_OUTLETONLY | STATUS_RUN | STATUS_PILOT | STATUS_TUBEEND,
                   true);
  liner->SetMode(MODE_ALARM);
  liner->InitMachine();
  EXPECT_EQ(liner->GetStatus(), STATUS_DIALOG | STATUS_OUTLETONLY);
  EXPECT_EQ(liner->GetMode(), MODE_READY);
}

TEST_F(LinerRunTest, HomingReportsReadyWhenTheDriveIsHome) {
  rig.console.ClearLog();
  liner->TransferHome(false);
  EXPECT_TRUE(Out(OUT_MOTOR_RESET));
  // The first four ticks each log a dot. The fifth switches the reset output off, kills this timer
  // and starts the homing timer.
  rig.ui.Fire(CLiner::MOTORRESET_TIMER, 5);
  EXPECT_FALSE(Out(OUT_MOTOR_RESET));
  EXPECT_FALSE(rig.ui.Running(CLiner::MOTORRESET_TIMER));
  EXPECT_EQ(rig.ui.Period(CLiner::HOMING_TIMER), 1000u);
  rig.ui.Fire(CLiner::HOMING_TIMER, 2);
  // The drive counts as home with both inputs on, and they are seen at the next homing tick, not
  // at once.
  Inputs(Bit(IN_R_MOVE) | Bit(IN_R_HOME));
  rig.ui.Fire(CLiner::HOMING_TIMER);
  EXPECT_FALSE(rig.ui.Running(CLiner::HOMING_TIMER));
  EXPECT_EQ(rig.console.machineReady.load(), 1);
  // Four dots of the motor reset, two of the homing wait.
  EXPECT_EQ(rig.console.Text(), "Transfer home...... OK!\r\n");
  liner->TransferHome(false);
  // The second call comes while the first homing is still under way; it is refused with a short
  // log entry.
  liner->TransferHome(false);
  EXPECT_TRUE(rig.console.Has("(@_@)m\r\n", LOG_INFO));
}

TEST_F(LinerRunTest, HomingGivesUpAfterFifteenSecondsButDeclaresReady) {
  liner->TransferHome(false);
  rig.ui.Fire(CLiner::MOTORRESET_TIMER, 5);
  // At 1000 ms a tick this is 14 seconds, one short of the limit. The next tick gives up.
  rig.ui.Fire(CLiner::HOMING_TIMER, 14);
  EXPECT_TRUE(rig.ui.Running(CLiner::HOMING_TIMER));
  rig.ui.Fire(CLiner::HOMING_TIMER);
  EXPECT_FALSE(rig.ui.Running(CLiner::HOMING_TIMER));
  EXPECT_TRUE(rig.console.Has(" Timeout!\r\n", LOG_FAILURE));
  // The machine is reported ready after the timeout as well, so a ready report alone does not
  // prove that the drive is home.
  EXPECT_EQ(rig.console.machineReady.load(), 1);
}

TEST_F(LinerRunTest, HomingFromTheMenuPulsesRCmd3AndStaysQuiet) {
  liner->TransferHome(true);
  EXPECT_FALSE(Out(OUT_R_CMD3));
  // Homing from the menu leaves the motor reset output off, but goes through the same two timers
  // afterwards.
  EXPECT_FALSE(Out(OUT_MOTOR_RESET));
  rig.ui.Fire(CLiner::MOTORRESET_TIMER, 5);
  Inputs(Bit(IN_R_MOVE) | Bit(IN_R_HOME));
  rig.ui.Fire(CLiner::HOMING_TIMER);
  // The drive is home, yet no ready report is made; only homing with false reports it.
  EXPECT_EQ(rig.console.machineReady.load(), 0);
}

TEST_F(LinerRunTest, ProgrammerResetPulsesForFiveTicks) {
  liner->ResetProgrammer();
  EXPECT_TRUE(Out(OUT_PGM_RESET));
  EXPECT_EQ(rig.ui.Period(CLiner::PGMRESET_TIMER), 300u);
  liner->ResetProgrammer();
  EXPECT_TRUE(rig.console.Has("(+_+)p\r\n", LOG_INFO));
  rig.console.ClearLog();
  // The output has to hold through four ticks, each logging a dot, and drops at the fifth: 5 x 300
  // ms make a pulse of 1500 ms.
  rig.ui.Fire(CLiner::PGMRESET_TIMER, 4);
  EXPECT_TRUE(Out(OUT_PGM_RESET));
  rig.ui.Fire(CLiner::PGMRESET_TIMER);
  EXPECT_FALSE(Out(OUT_PGM_RESET));
  EXPECT_FALSE(rig.ui.Running(CLiner::PGMRESET_TIMER));
  EXPECT_EQ(rig.console.Text(), ".... OK\r\n");
}

// Overflow supervision with the default OverflowWait of 1000 ms: limit 5 ticks.
TEST_F(LinerRunTest, EgressBlockedLongerThanTheLimitRaisesOverflow) {
  PastInitialisation();
  ASSERT_TRUE(liner->Start());
  Inputs(Bit(IN_EGRESS));
  // 1000 ms at 200 ms a tick give 5. The count has to exceed the limit, so five blocked ticks
  // still pass and the sixth raises the alarm.
  Supervise(5);
  EXPECT_EQ(liner->GetMode(), MODE_RUN);
  Supervise();
  EXPECT_EQ(liner->GetMode(), MODE_ALARM);
  EXPECT_TRUE(rig.console.Has("The tube overflow.\r\n", LOG_ALARM));
}

TEST_F(LinerRunTest, OverflowCountHoldsDuringAPause) {
  PastInitialisation();
  ASSERT_TRUE(liner->Start());
  Inputs(Bit(IN_EGRESS));
  // Three ticks are counted before the pause. The 20 paused ticks add nothing and reset nothing,
  // so two more reach 5 and the third makes it 6, over the limit.
  Supervise(3);
  liner->SetStatus(STATUS_PAUSE, true);
  Supervise(20);
  EXPECT_EQ(liner->GetMode(), MODE_RUN);
  liner->SetStatus(STATUS_PAUSE, false);
  Supervise(2);
  EXPECT_EQ(liner->GetMode(), MODE_RUN);
  Supervise();
  EXPECT_EQ(liner->GetMode(), MODE_ALARM);
}

TEST_F(LinerRunTest, OrderTransferWithEgressOnRaisesAtTheNextRunningTick) {
  PastInitialisation();
  rig.console.times[TIMES_OVERFLOW_WAIT] = 100;  // below one tick: limit 5
  ASSERT_TRUE(liner->Start());
  Inputs(Bit(IN_EGRESS));
  // Ordering a transfer while the egress sensor is on skips the waiting: a single tick raises the
  // alarm instead of six.
  liner->OrderTransfer(2);
  Supervise();
  EXPECT_EQ(liner->GetMode(), MODE_ALARM);
}

TEST_F(LinerRunTest, TubePresenceFollowsTheSensorsAndPilotMode) {
  // All tube sensors OFF at start: all five tubes appear.
  Supervise();
  EXPECT_EQ(rig.console.tubePresence.size(), 5u);
  liner->SetTubeCount(2, 9);
  // The sensors work inverted: on means the tube is missing, off means it is in place.
  Inputs(Bit(IN_TUBE_PASS2));  // tube 2 pulled out
  Supervise();
  EXPECT_FALSE(liner->Tubes().IsPresent(2));
  EXPECT_EQ(rig.console.tubePresence.back(), (std::pair<uint32_t, bool>{2, false}));
  EXPECT_EQ(liner->TubeScore(2), TUBE_ABSENT);
  liner->SetStatus(STATUS_PILOT, true);
  Supervise();
  // Pilot mode treats the tubes as present whatever their sensors say; the sensor of tube 2 is
  // still on. The tube returns with a count of 0, not with the 9 it had before.
  EXPECT_TRUE(liner->Tubes().IsPresent(2));
  EXPECT_EQ(liner->Tubes().Count(2), 0u);
  // Counting a device in shows the new count.
  liner->IncTubeScore(2);
  EXPECT_EQ(rig.console.tubeCounts.back(), (std::pair<uint32_t, uint32_t>{2, 1}));
}

TEST_F(LinerRunTest, StopMachineKillsTheWindowTimersAndSwitchesAllOff) {
  // Starts a second timer next to the supervision timer, so the stop has to take care of both.
  liner->ResetProgrammer();
  liner->StopMachine();
  EXPECT_FALSE(rig.ui.Running(CLiner::SUPERVISION_TIMER));
  EXPECT_FALSE(rig.ui.Running(CLiner::PGMRESET_TIMER));
  // The whole word is 0, so OUT_VFON, which is on from Init, goes off as well as the programmer
  // reset.
  EXPECT_EQ(rig.bank.Outputs(), 0u);
}

}  // namespace
}  // namespace taviro::test
