// The programming socket and the main view's reaction to Pg4uw events, with
// a recording machine and display, a test clock and no link.

#include "programming/ProgrammingView.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ProgrammingFakes.h"
#include "core/Liner.h"

namespace taviro {
namespace {

using test::FakeDisplay;
using test::FakeMachine;
using test::RecordingLog;

// Drives the socket by hand: a test sets the socket state, calls SuperviseSocket for each tick and
// moves now_ itself, so no real time passes. Settings are changed after view_ is built and must
// still take effect, which means the view has to read them live.
class SocketTest : public ::testing::Test {
 protected:
  SocketTest() {
    settings_.times = DefaultTimes();
    // Selects the remote path; without this bit the interval timer checked by several tests would
    // have no part in a start.
    view_.SetConsoleState(VIEWSTATE_REMOTE, true);
  }

  // A device closed in the socket and the first supervision tick.
  void LoadAndStart() {
    view_.SetSocketState(SOCKET_LOADED);
    view_.SuperviseSocket();
  }
  void Result(bool pass) {
    LoadAndStart();
    view_.ProgramResult(pass ? SOCKET_PASS : SOCKET_FAIL);
  }

  HeadlessUiLoop loop_;
  RecordingLog log_;
  FakeMachine machine_;
  FakeDisplay display_;
  Settings settings_;
  // Milliseconds: a step of 2500 shows up in the log as 2.50sec.
  int64_t now_ = 1'000'000;
  // Declared last because it takes references to the members above, so it is built after them and
  // destroyed before them.
  CProgrammingView view_{
      {loop_, log_, machine_, display_, settings_, nullptr, [this] { return now_; }}};
};

TEST_F(SocketTest, StateTextsAndResultPulse) {
  view_.SetSocketState(0x40);  // no socket bit: nothing changes
  EXPECT_EQ(view_.GetSocketState(), SOCKET_EMPTY);

  LoadAndStart();
  EXPECT_EQ(view_.GetSocketState(), SOCKET_INSERTION);
  EXPECT_EQ(display_.picture, SOCKET_INSERTION);
  EXPECT_TRUE(log_.Has("ZIF > Insertion.\r\n", LOG_INFO));
  EXPECT_EQ(view_.ConsoleState() & VIEWSTATE_PROGRAMMING, VIEWSTATE_PROGRAMMING);
  EXPECT_TRUE(view_.RemoteTimerRunning());

  now_ += 2500;
  view_.ProgramResult(SOCKET_FAIL);
  EXPECT_TRUE(log_.Has("ZIF > Programming... FAIL(2.50sec)\r\n\r\n", LOG_INFO));
  EXPECT_EQ(machine_.pulses, 1);
  EXPECT_EQ(display_.fail, 1u);
  // Masking both bits and comparing with one checks two things at once: PROGRAMMING is cleared and
  // COUNTED is set.
  EXPECT_EQ(view_.ConsoleState() & (VIEWSTATE_PROGRAMMING | VIEWSTATE_COUNTED), VIEWSTATE_COUNTED);
}

TEST_F(SocketTest, ResultWithoutADeviceInProgrammingIsIgnored) {
  view_.SetSocketState(SOCKET_LOADED);
  // Sets the bit without a supervision tick, so the socket is still LOADED and not in INSERTION.
  // The result is then dropped uncounted, but the programming bit is cleared all the same.
  view_.SetConsoleState(VIEWSTATE_PROGRAMMING, true);
  view_.ProgramResult(SOCKET_PASS);
  EXPECT_EQ(view_.GetSocketState(), SOCKET_LOADED);
  EXPECT_EQ(view_.Counts().pass, 0u);
  EXPECT_EQ(view_.ConsoleState() & VIEWSTATE_PROGRAMMING, 0u);
}

TEST_F(SocketTest, UnknownOperationDoesNotStart) {
  // The supervision tick finds an operation it cannot start, logs it and leaves the device loaded.
  settings_.selectedOperation = OP_READ;
  LoadAndStart();
  EXPECT_EQ(view_.GetSocketState(), SOCKET_LOADED);
  EXPECT_TRUE(log_.Has("Remote command : unknow\r\n", LOG_FAILURE));
}

TEST_F(SocketTest, TimeOutAfterThePgmTimeoutCountsAsFail) {
  LoadAndStart();
  // One millisecond short of the limit; the next step reaches exactly 21,000 ms, which already
  // counts as a time-out.
  now_ += 20'999;
  view_.SuperviseSocket();
  EXPECT_EQ(view_.GetSocketState(), SOCKET_INSERTION);
  now_ += 1;
  view_.SuperviseSocket();
  EXPECT_EQ(view_.GetSocketState(), SOCKET_FAIL);
  EXPECT_EQ(view_.Counts().fail, 1u);
  EXPECT_TRUE(log_.Has("Program timeover : 21.00(sec) \r\n\r\n", LOG_FAILURE));
  // A time-out adds to the fail count but leaves COUNTED clear, unlike a FAIL reported by the
  // programmer.
  EXPECT_EQ(view_.ConsoleState() & VIEWSTATE_COUNTED, 0u);
}

TEST_F(SocketTest, DefectAlarms) {
  struct Case {
    const char* name;
    int32_t defect;
    std::vector<char> devices;  // 'p' pass, 'f' fail, 't' time-out
    std::vector<uint32_t> alarms;
  };
  // Results and time-outs have separate runs. With defect 2, fail, time-out, fail raises the
  // socket alarm: the time-out neither adds to the run of fails nor breaks it. With defect 5, six
  // fails give one alarm at the fifth and none at the sixth. A pass ends a run of either kind.
  const Case cases[] = {
      {"4 fail, pass, 4 fail", 5, {'f', 'f', 'f', 'f', 'p', 'f', 'f', 'f', 'f'}, {}},
      {"5 fail and again", 5, {'f', 'f', 'f', 'f', 'f', 'f'}, {ALARM_SOCKET_DEFECT}},
      {"time-outs are not socket defects", 2, {'f', 't', 'f'}, {ALARM_SOCKET_DEFECT}},
      {"time-outs in a row", 3, {'t', 't', 't'}, {ALARM_TIMEOUT_DEFECT}},
      {"a pass clears the time-outs", 2, {'t', 'p', 't'}, {}},
      {"defect 0: never", 0, {'f', 'f', 'f', 't', 't'}, {}},
  };
  for (const Case& c : cases) {
    FakeMachine machine;
    settings_.times[TIMES_PROGRAM_DEFECT] = c.defect;
    // A new view for each case starts the runs from zero; it needs the remote bit again, as the
    // fixture set it only on view_.
    CProgrammingView view(
        {loop_, log_, machine, display_, settings_, nullptr, [this] { return now_; }});
    view.SetConsoleState(VIEWSTATE_REMOTE, true);
    for (char device : c.devices) {
      view.SetSocketState(SOCKET_LOADED);
      view.SuperviseSocket();
      if (device == 't') {
        // Well past the 21,000 ms limit, so the next tick ends this device as a time-out.
        now_ += 30'000;
        view.SuperviseSocket();
      } else {
        view.ProgramResult(device == 'p' ? SOCKET_PASS : SOCKET_FAIL);
      }
    }
    EXPECT_EQ(machine.alarms, c.alarms) << c.name;
  }
}

TEST_F(SocketTest, CountsRestartAboveTheWrap) {
  // The pass count is already at its limit, so the next pass first clears both counts and is then
  // counted itself: pass goes to 1 and fail from 7 to 0.
  view_.Counts() = {100'000, 7, 0};
  Result(true);
  EXPECT_EQ(view_.Counts().pass, 1u);
  EXPECT_EQ(view_.Counts().fail, 0u);
}

TEST_F(SocketTest, SimulatedProgrammingPassesUncounted) {
  for (bool skip : {false, true}) {
    // The two rounds reach simulation by different ways: first through the pilot bit in the
    // machine status, then through the skip option with that status clear.
    settings_.options = skip ? uint32_t{INTERFACE_SKIP_PROGRAM} : 0u;
    machine_.status = skip ? 0u : uint32_t{STATUS_PILOT};
    log_.Clear();
    LoadAndStart();
    EXPECT_EQ(view_.GetSocketState(), SOCKET_INSERTION);
    // Ticks alone do not finish a simulated device; with the clock standing still it stays in
    // insertion. After 750 ms the next tick passes it.
    view_.SuperviseSocket();
    view_.SuperviseSocket();
    EXPECT_EQ(view_.GetSocketState(), SOCKET_INSERTION);
    now_ += 750;
    view_.SuperviseSocket();
    EXPECT_EQ(view_.GetSocketState(), SOCKET_PASS);
    EXPECT_TRUE(log_.Has(
        skip ? "ZIF > Programming... SKIP\r\n\r\n" : "ZIF > Programming... OK(0.75sec)\r\n\r\n",
        LOG_INFO));
    EXPECT_EQ(view_.Counts().pass, 0u);
    EXPECT_EQ(view_.ConsoleState() & VIEWSTATE_PROGRAMMING, 0u);
  }
}

TEST_F(SocketTest, SilentPg4uwRaisesTheRemoteIntervalAlarm) {
  for (int32_t defect : {5, 0}) {
    FakeMachine machine;
    settings_.times[TIMES_PROGRAM_DEFECT] = defect;
    CProgrammingView view(
        {loop_, log_, machine, display_, settings_, nullptr, [this] { return now_; }});
    view.SetConsoleState(VIEWSTATE_REMOTE, true);
    view.SetSocketState(SOCKET_LOADED);
    view.SuperviseSocket();
    int expiries = 0;
    // The bound of 20 ends the loop if the alarm does not come.
    while (machine.alarms.empty() && expiries < 20) {
      // The timer must be running again after each expiry that raised no alarm; only the last one
      // leaves it stopped.
      ASSERT_TRUE(view.RemoteTimerRunning());
      view.OnRemoteIntervalTimer();
      ++expiries;
    }
    // The alarm comes two expiries beyond the defect setting: the 7th for 5 and the 2nd for 0. So
    // 0 does not switch this alarm off, as it does for the defect alarms.
    EXPECT_EQ(expiries, defect + 2) << defect;
    EXPECT_EQ(machine.alarms, std::vector<uint32_t>{ALARM_REMOTE_INTERVAL});
    EXPECT_FALSE(view.RemoteTimerRunning());
    EXPECT_TRUE(log_.Has("Remote interval defected! \r\n", LOG_FAILURE));
  }
}

TEST_F(SocketTest, RemoteEventsStopTheIntervalTimer) {
  LoadAndStart();
  view_.OnRemoteEvent(REMOTE_BUSY, "Busy");
  EXPECT_FALSE(view_.RemoteTimerRunning());
  EXPECT_TRUE(view_.ProgrammerBusy());
  view_.OnRemoteEvent(REMOTE_RESULT, "GOOD");
  EXPECT_EQ(view_.GetSocketState(), SOCKET_PASS);
  EXPECT_EQ(view_.Counts().pass, 1u);
  EXPECT_FALSE(view_.ProgrammerBusy());

  // Nothing programmed any more when the timer fires late.
  view_.SetConsoleState(VIEWSTATE_PROGRAMMING, false);
  view_.OnRemoteIntervalTimer();
  EXPECT_TRUE(log_.Has("unknow operation(5120). \r\n", LOG_FAILURE));
}

TEST_F(SocketTest, TargetOfOneEndsTheCycleOnTheFirstPass) {
  // A fail leaves the target alone; the first pass takes it from 1 to 0, and reaching 0 ends the
  // cycle.
  view_.Counts().target = 1;
  LoadAndStart();
  view_.OnRemoteEvent(REMOTE_RESULT, "FAIL");
  EXPECT_EQ(display_.cycleEnds, 0);
  LoadAndStart();
  view_.OnRemoteEvent(REMOTE_RESULT, "GOOD");
  EXPECT_EQ(display_.target, 0u);
  EXPECT_EQ(display_.cycleEnds, 1);
}

TEST_F(SocketTest, LoadResultShowsTheProject) {
  view_.OnRemoteEvent(REMOTE_LOADRESULT, "frgood");
  view_.OnRemoteEvent(REMOTE_CHECKSUM, "0x1234");
  view_.OnRemoteEvent(REMOTE_READY, ":isready");
  EXPECT_EQ(view_.ConsoleState() & VIEWSTATE_PROJECT, VIEWSTATE_PROJECT);
  EXPECT_EQ(display_.checksum, "0x1234");
  EXPECT_EQ(view_.Project().checksum, "0x1234");
  EXPECT_EQ(display_.ledFlashes, 1);
}

TEST_F(SocketTest, SerialModeStartsThroughTheSerialLink) {
  struct Serial final : ISerialProgramming {
    void SendProgramCommand() override { ++commands; }
    int commands = 0;
  } serial;
  // Switching to the serial link also clears the remote bit set by the fixture, so the start below
  // sends one serial command and does not arm the interval timer.
  view_.UseSerialLink(&serial);
  EXPECT_EQ(view_.ConsoleState() & VIEWSTATE_REMOTE, 0u);
  LoadAndStart();
  EXPECT_EQ(serial.commands, 1);
  EXPECT_EQ(view_.GetSocketState(), SOCKET_INSERTION);
  EXPECT_FALSE(view_.RemoteTimerRunning());

  const auto ini = std::filesystem::path(::testing::TempDir()) / "pg4-serial-startup.ini";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // Profile gets its path.
  std::ofstream(ini) << "[REMOTELIB]\nPROGRAM=/no/such/Pg4uw\n";
  view_.StartPg4uwAtStartup(Profile(ini));
  EXPECT_TRUE(log_.Has("File /no/such/Pg4uw not found! \r\nIt's can not be run.\r\n", LOG_FAILURE));
}

}  // namespace
}  // namespace taviro
