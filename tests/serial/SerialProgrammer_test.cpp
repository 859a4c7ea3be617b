// The serial command link against the simulated programmer on a real
// pseudo-terminal, through a real CPort.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "LinkFixture.h"
#include "SerialFixture.h"
#include "platform/UiLoop.h"
#include "programming/SerialLink.h"
#include "serialpgm/SerialProgrammerSim.h"

namespace taviro {
namespace {

using Mode = sim::SerialProgrammerSim::Mode;
constexpr uint8_t kPgmPort = 2;

// Bytes from the simulator travel through the pseudo-terminal and the CPort to owner_, which hands
// them to the link. The owner holds a reference to linkForOwner_, not the link itself, because a
// link is created only in Open.
class SerialProgrammerTest : public ::testing::Test {
 protected:
  // replyMs: the link's reply time-out; long unless a test waits for it.
  void Open(sim::SerialProgrammerSim::Options options, uint32_t replyMs = 2000) {
    sim_.SetOptions(options);
    ASSERT_TRUE(sim_.Start());
    config_.MapPort(kPgmPort, sim_.DevicePath());
    link_ = std::make_unique<CSerialLink>(loop_, host_, log_, replyMs);
    // Has to be set before the port opens, since the owner follows this pointer for each byte that
    // arrives.
    linkForOwner_ = link_.get();
    ASSERT_TRUE(link_->OpenProgrammerPort(&owner_, test::Settings8N1(kPgmPort), 0));
  }
  void TearDown() override {
    // The link goes first, closing its port while the simulator's end still exists; a port left
    // open would report the vanished device as an error.
    link_.reset();
    sim_.Stop();
  }
  bool RunUntil(const std::function<bool()>& done) { return loop_.RunUntil(done, 5000); }

  test::ScratchConfig config_;
  sim::SerialProgrammerSim sim_;
  HeadlessUiLoop loop_;
  test::FakeLinkHost host_;
  test::RecordingLog log_;
  CSerialLink* linkForOwner_ = nullptr;
  test::LinkPortOwner owner_{linkForOwner_};
  std::unique_ptr<CSerialLink> link_;
};

TEST_F(SerialProgrammerTest, ProgrammerResultReachesTheSocket) {
  struct Case {
    char letter;
    uint32_t result;
    int countDowns;
  };
  for (const Case& c : {Case{'G', SOCKET_PASS, 1}, Case{'F', SOCKET_FAIL, 0}}) {
    SCOPED_TRACE(c.letter);
    // Closes the previous case's link and simulator before new ones start. In the first round
    // nothing is open yet, so this must also work on an empty fixture.
    TearDown();
    host_ = test::FakeLinkHost{};
    Open({Mode::Answer, c.letter, 5, 3});
    host_.programming = true;
    link_->SendProgramCommand();
    // Waits until the simulator has seen the acknowledgement, so the whole exchange, command,
    // reply and acceptance, is over before the checks.
    ASSERT_TRUE(RunUntil([&] { return sim_.RepliesAccepted() == 1; }));
    EXPECT_EQ(host_.results, std::vector<uint32_t>{c.result});
    EXPECT_EQ(host_.countDowns, c.countDowns);
    EXPECT_EQ(sim_.Commands(), 1);
    EXPECT_FALSE(link_->ReplyTimerRunning());
    EXPECT_TRUE(host_.alarms.empty());
  }
}

TEST_F(SerialProgrammerTest, RefusingProgrammerFailsTheDeviceAndStopsTheMachine) {
  Open({Mode::Refuse, 'G', 5, 3});
  host_.programming = true;
  link_->SendProgramCommand();
  ASSERT_TRUE(RunUntil([&] { return !host_.alarms.empty(); }));
  EXPECT_EQ(host_.alarms, std::vector<uint32_t>{ALARM_SERIAL_LINK});
  EXPECT_EQ(host_.results, std::vector<uint32_t>{SOCKET_FAIL});
  // The first command and six repeats; the seventh refusal ends it, the same limit as in the tests
  // that feed bytes by hand.
  EXPECT_EQ(sim_.Commands(), 7);
}

TEST_F(SerialProgrammerTest, SilentProgrammerRaisesTheAlarmAfterTheRetries) {
  // A 10 ms time-out, since this test has to sit through several of them.
  Open({Mode::Silent, 'G', 5, 3}, 10);
  host_.programDefect = 2;
  link_->SendProgramCommand();
  ASSERT_TRUE(RunUntil([&] { return !host_.alarms.empty(); }));
  EXPECT_EQ(host_.alarms, std::vector<uint32_t>{ALARM_SERIAL_LINK});
  // The limit of 2 gives three repeats. The alarm is raised on the link's side, and the simulator
  // may still have to read the last command, so its count is waited for.
  ASSERT_TRUE(RunUntil([&] { return sim_.Commands() == 1 + 3; }));
  EXPECT_TRUE(host_.results.empty());
}

TEST_F(SerialProgrammerTest, BadChecksumIsRefusedEachTimeTheProgrammerRepeats) {
  Open({Mode::BadChecksum, 'G', 5, 2});
  host_.programming = true;
  link_->SendProgramCommand();
  // The reply comes three times, and a refused frame must neither report a result nor raise an
  // alarm.
  ASSERT_TRUE(RunUntil([&] { return sim_.RepliesRefused() == 3; }));
  // Leaves time for a fourth reply to show, yet stays far below the 2000 ms reply time-out, which
  // would send the command again.
  loop_.RunFor(20);
  EXPECT_EQ(sim_.RepliesRefused(), 3);
  EXPECT_EQ(sim_.RepliesAccepted(), 0);
  EXPECT_TRUE(host_.results.empty());
  EXPECT_TRUE(host_.alarms.empty());
}

TEST_F(SerialProgrammerTest, UnpluggedProgrammerGivesOneLinkErrorLine) {
  Open({Mode::Answer, 'G', 5, 3});
  sim_.Unplug();
  ASSERT_TRUE(RunUntil([&] { return !owner_.logs.empty(); }));
  // Time for a repeated report to arrive, so that the count of one means something.
  loop_.RunFor(30);
  ASSERT_EQ(owner_.logs.size(), 1u);
  EXPECT_EQ(owner_.logs[0].second, LOG_LINK);
  EXPECT_NE(owner_.logs[0].first.find("=== WaitCommEvent ==="), std::string::npos);
}

}  // namespace
}  // namespace taviro
