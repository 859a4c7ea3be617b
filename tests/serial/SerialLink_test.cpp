/*
 * Feeds bytes one at a time into a CSerialLink and checks what it writes, logs and reports to its
 * host. A command goes out as a frame, the programmer answers with an acceptance or refusal byte,
 * and later sends a reply frame that the link acknowledges in turn. Refusals and time-outs are
 * counted separately; each leads to the command being sent again until its limit is passed and the
 * serial link alarm is raised.
 */
#include "programming/SerialLink.h"

#include <gtest/gtest.h>

#include <string>

#include "LinkFixture.h"
#include "platform/UiLoop.h"

namespace taviro {
namespace {

using namespace std::string_literals;
using test::FakeLinkHost;
using test::RecordingLog;
using test::RecordingWriter;

constexpr uint8_t kPgmPort = 2;
constexpr uint8_t kLabelPort = 1;
// A frame is 01, 30, then 32 for a command or 31 for a reply, 02, the letter, 03, two hex digits
// and 04. The digits are the sum of the bytes before them: for 'P', 01+30+32+02+50+03 = B8, sent
// as 42 38.
const std::string kCommandP = "\x01\x30\x32\x02\x50\x03\x42\x38\x04"s;
const std::string kReplyG = "\x01\x30\x31\x02\x47\x03\x41\x45\x04"s;
const std::string kAccepted = "\x06\xF9"s;
const std::string kRefused = "\x14\xEA"s;

TEST(SerialFrameTest, FramesCarryTheirChecksum) {
  EXPECT_EQ(SerialCommandFrame('P'), kCommandP);
  EXPECT_EQ(SerialReplyFrame('G'), kReplyG);
  // The checksum digits start at offset 6. 'E' lies two below 'G', so AE becomes AC.
  EXPECT_EQ(SerialReplyFrame('E').substr(6, 2), "AC");
}

class SerialLinkTest : public ::testing::Test {
 protected:
  SerialLinkTest() { link_.AttachPort(writer_, kPgmPort); }

  void Feed(std::string_view bytes, uint8_t port = kPgmPort) {
    for (char c : bytes) link_.OnSerialByte(uint8_t(c), port);
  }
  int CommandsSent() const {
    int count = 0;
    // Compares whole writes, so a command has to go out in a single Send to be counted;
    // acknowledgements are passed over.
    for (const std::string& s : writer_.sent) count += s == kCommandP;
    return count;
  }

  HeadlessUiLoop loop_;
  FakeLinkHost host_;
  RecordingLog log_;
  RecordingWriter writer_;
  // Declared last, so the link is built after the loop, host and log it refers to and destroyed
  // before them. The 5 is the reply time-out in milliseconds.
  CSerialLink link_{loop_, host_, log_, 5};
};

TEST_F(SerialLinkTest, ReplyFramesAreAcknowledgedAndActedOn) {
  struct Case {
    const char* name;
    std::string bytes;
    bool programming;
    std::string written;
    std::vector<uint32_t> results;
    int countDowns;
  };
  // An accepted frame has a good checksum and a known letter, which need not mean an effect: 'R'
  // changes nothing, and a pass counts only while a device is being programmed.
  const Case cases[] = {
      {"pass while programming", kReplyG, true, kAccepted, {SOCKET_PASS}, 1},
      {"pass with nothing programmed", kReplyG, false, kAccepted, {}, 0},
      {"error", SerialReplyFrame('E'), true, kAccepted, {SOCKET_FAIL}, 0},
      {"fail", SerialReplyFrame('F'), true, kAccepted, {SOCKET_FAIL}, 0},
      {"accepted letter without effect", SerialReplyFrame('R'), true, kAccepted, {}, 0},
      {"unknown letter", SerialReplyFrame('X'), true, kRefused, {}, 0},
      {"wrong checksum", "\x01\x30\x31\x02\x47\x03\x41\x46\x04"s, true, kRefused, {}, 0},
      {"lower-case digits", "\x01\x30\x31\x02\x47\x03\x61\x65\x04"s, true, kRefused, {}, 0},
      // F9 and EA inside a frame are its letter, not acknowledgements.
      {"letter F9", SerialReplyFrame('\xF9'), true, kRefused, {}, 0},
      {"letter EA", SerialReplyFrame('\xEA'), true, kRefused, {}, 0},
      // A command frame echoed back breaks at its address.
      {"echoed command", kCommandP, true, kRefused, {}, 0},
      {"label printer port", kReplyG, true, "", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_ = FakeLinkHost{};
    host_.programming = c.programming;
    writer_.sent.clear();
    Feed(c.bytes, std::string_view(c.name) == "label printer port" ? kLabelPort : kPgmPort);
    // The joined writes must hold exactly one answer per frame. The echoed command fails at its
    // third byte, 32 instead of 31, and the six bytes after it must draw no further refusal.
    EXPECT_EQ(writer_.All(), c.written);
    EXPECT_EQ(host_.results, c.results);
    EXPECT_EQ(host_.countDowns, c.countDowns);
    EXPECT_TRUE(host_.alarms.empty());
    // The receiver is back at rest: a good frame now is taken.
    writer_.sent.clear();
    Feed(SerialReplyFrame('A'));
    EXPECT_EQ(writer_.All(), kAccepted);
  }
}

TEST_F(SerialLinkTest, RefusedCommandIsSentAgainSixTimesThenFails) {
  host_.programming = true;
  link_.SendProgramCommand();
  Feed("\xEA\xEA\xEA"s);
  Feed("\xF9"s);  // an acceptance starts the count again
  EXPECT_EQ(link_.RefusalCount(), 0u);
  for (int i = 0; i < 6; ++i) Feed("\xEA"s);
  // One first command, three repeats before the acceptance and six after it. Without the reset by
  // F9 the limit would have been passed during the loop.
  EXPECT_EQ(CommandsSent(), 1 + 3 + 6);
  EXPECT_TRUE(host_.alarms.empty());

  // The seventh refusal in a row sends nothing more. It fails the device, raises the alarm and
  // sets the count back to 0 for the next command.
  Feed("\xEA"s);
  EXPECT_EQ(CommandsSent(), 10);
  EXPECT_EQ(host_.results, std::vector<uint32_t>{SOCKET_FAIL});
  EXPECT_EQ(host_.alarms, std::vector<uint32_t>{ALARM_SERIAL_LINK});
  ASSERT_FALSE(log_.lines.empty());
  EXPECT_EQ(log_.lines.back(),
            std::make_pair("Serial communication failed! \r\n"s, int32_t{LOG_ALARM}));
  EXPECT_EQ(link_.RefusalCount(), 0u);
}

TEST_F(SerialLinkTest, SilentProgrammerGetsTheCommandAgainUntilTheAlarm) {
  // A limit of 5 allows six repeats, each after a time-out that logs a timeover line. The seventh
  // time-out logs the defect line instead, raises the alarm and stops the timer.
  host_.programDefect = 5;
  link_.SendProgramCommand();
  ASSERT_TRUE(loop_.RunUntil([&] { return !host_.alarms.empty(); }, 2000));
  EXPECT_EQ(CommandsSent(), 1 + 6);
  EXPECT_EQ(host_.alarms, std::vector<uint32_t>{ALARM_SERIAL_LINK});
  EXPECT_FALSE(link_.ReplyTimerRunning());
  EXPECT_EQ(link_.RetryCount(), 0u);
  int timeovers = 0;
  for (const auto& [text, level] : log_.lines) {
    if (text == "Rx interval timeover! \r\n" && level == LOG_FAILURE) ++timeovers;
  }
  EXPECT_EQ(timeovers, 6);
  EXPECT_EQ(log_.lines.back(),
            std::make_pair("Rx interval counter defected! \r\n"s, int32_t{LOG_FAILURE}));
}

TEST_F(SerialLinkTest, TimeOutInsideAFrameLogsWhatCameAndAsksAgain) {
  link_.SendProgramCommand();
  Feed("\x01\x30\x31"s);
  EXPECT_TRUE(link_.ReplyTimerRunning());
  writer_.sent.clear();
  // Calling the handler directly gives exactly one time-out, so the log order and the retry count
  // of 1 do not depend on real time.
  link_.OnReplyTimer();
  ASSERT_GE(log_.lines.size(), 2u);
  EXPECT_EQ(log_.lines[0], std::make_pair("\x01\x30\x31\r\n"s, int32_t{LOG_INFO}));
  EXPECT_EQ(writer_.All(), kCommandP);
  // The frame starts over; a complete reply clears the retry count.
  EXPECT_EQ(link_.RetryCount(), 1u);
  host_.programming = true;
  Feed(kReplyG);
  EXPECT_EQ(host_.results, std::vector<uint32_t>{SOCKET_PASS});
  EXPECT_EQ(link_.RetryCount(), 0u);
}

TEST_F(SerialLinkTest, ReplyTimerRestsWhileTheProgrammerWorks) {
  link_.SendProgramCommand();
  EXPECT_TRUE(link_.ReplyTimerRunning());
  Feed("\xF9"s);
  EXPECT_FALSE(link_.ReplyTimerRunning());
  // Six times the 5 ms time-out: a timer still running would have repeated the command and logged
  // by now.
  loop_.RunFor(30);
  EXPECT_EQ(CommandsSent(), 1);
  EXPECT_TRUE(log_.lines.empty());
}

}  // namespace
}  // namespace taviro
