/*
 * Drives a CPort against a pseudo-terminal: the test plays the device on the master end, and a
 * recording owner collects what the port delivers. A port is opened with its settings, started
 * with Takeoff, and from then on passes received bytes and error lines to its owner. Deliveries
 * reach the owner through the UI loop, so the tests wait for them in RunUntil. The translation of
 * settings into termios flags is also tested directly, without a port.
 */
#include "serial/Port.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <memory>
#include <string>

using namespace std::string_view_literals;

#include "SerialFixture.h"
#include "platform/UiLoop.h"
#include "serial/PortLine.h"

namespace taviro {
namespace {

using test::Pty;
using test::RecordingOwner;
using test::Settings8N1;

constexpr uint8_t kCom = 3;

// Ports are locals of the tests, so they are destroyed before the loop, the owner and the
// pseudo-terminal they use.
class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(pty_.SlavePath().empty());
    config_.MapPort(kCom, pty_.SlavePath());
  }

  test::ScratchConfig config_;
  Pty pty_;
  HeadlessUiLoop loop_;
  RecordingOwner owner_;
};

TEST_F(PortTest, MissingDeviceFailsWithoutTellingTheOwner) {
  config_.MapPort(5, "/nonexistent/tty");
  // COM 0 has no device and COM 5 is mapped to a missing one. Such a failure shows in the return
  // value alone, unlike a refused line setting, which is also logged.
  for (uint8_t port : {uint8_t{0}, uint8_t{5}}) {
    CPort port_(loop_);
    EXPECT_FALSE(port_.Open(&owner_, Settings8N1(port)));
    EXPECT_FALSE(port_.IsOpen());
  }
  EXPECT_TRUE(owner_.logs.empty());
}

TEST(PortLineTest, SettingsBecomeTheLineFlags) {
  struct Case {
    PortSettings settings;
    tcflag_t size;
    tcflag_t flags;  // of CSTOPB, PARENB, PARODD, CMSPAR, CRTSCTS
    uint32_t customBaud;
  };
  // Comparing under the whole mask also catches a flag nobody asked for, such as PARODD with even
  // parity.
  constexpr tcflag_t kFlags = CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS;
  // After port and rate come data bits, stop bits and parity. Parity 1 gives PARENB with PARODD, 2
  // PARENB alone, 3 and 4 add CMSPAR with and without PARODD. 56000 has no termios rate constant,
  // so it is handed back as the custom rate; the standard rates give 0.
  const Case cases[] = {
      {{1, 9600, 8, 0, 0, 0, 0}, CS8, 0, 0},
      {{1, 19200, 7, 2, 2, 1, 1}, CS7, CSTOPB | PARENB, 0},
      {{1, 2400, 6, 0, 1, 0, 3}, CS6, PARENB | PARODD, 0},
      {{1, 56000, 5, 1, 3, 0, 0}, CS5, CSTOPB | PARENB | PARODD | CMSPAR, 56000},
      {{1, 115200, 8, 0, 4, 2, 2}, CS8, PARENB | CMSPAR | CRTSCTS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatPortSettings(c.settings));
    termios line{};
    // These flags start switched on because raw mode must remove them; with a zeroed struct the
    // checks would pass even if nothing were cleared. For the same reason custom starts at 1, so
    // the 0 has to be written.
    line.c_iflag = ICRNL | IXON | INPCK;
    line.c_lflag = ICANON | ECHO;
    uint32_t custom = 1;
    ASSERT_TRUE(BuildLineSettings(c.settings, line, &custom));
    EXPECT_EQ(line.c_cflag & CSIZE, c.size);
    EXPECT_EQ(line.c_cflag & kFlags, c.flags);
    EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ(line.c_iflag & (INPCK | IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(custom, c.customBaud);
  }
}

// A pseudo-terminal keeps the rate, the stop bits and the raw mode (it
// forces 8 data bits without parity, so those are checked above).
TEST_F(PortTest, OpenSetsTheLine) {
  for (const PortSettings& settings :
       {PortSettings{kCom, 19200, 8, 2, 0, 1, 1}, PortSettings{kCom, 56000, 5, 0, 3, 0, 0}}) {
    SCOPED_TRACE(FormatPortSettings(settings));
    CPort port(loop_);
    ASSERT_TRUE(port.Open(&owner_, settings));
    termios line{};
    ASSERT_EQ(::tcgetattr(pty_.Slave(), &line), 0);
    EXPECT_EQ((line.c_cflag & CSTOPB) != 0, settings.stopBits != 0);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(ReadLineBaud(pty_.Slave()), settings.baudRate);
  }
  EXPECT_TRUE(owner_.logs.empty());
}

TEST_F(PortTest, LineThatCannotBeSetIsReportedOnce) {
  for (const PortSettings& bad :
       {PortSettings{kCom, 9600, 9, 0, 0, 0, 0}, PortSettings{kCom, 9600, 8, 3, 0, 0, 0},
        PortSettings{kCom, 0, 8, 0, 0, 0, 0}}) {
    // Nine data bits, stop bit code 3 and rate 0 are tried in turn. Each open fails with one log
    // line, which makes three in total.
    CPort port(loop_);
    EXPECT_FALSE(port.Open(&owner_, bad));
  }
  ASSERT_EQ(owner_.logs.size(), 3u);
  EXPECT_EQ(owner_.logs[0].first,
            "WARNING:=== SetCommState ===\r\n Failed with following error\nInvalid argument\n"
            "Port:3\n");
  EXPECT_EQ(owner_.logs[0].second, LOG_LINK);
}

TEST_F(PortTest, SendWritesAtMost127Characters) {
  CPort port(loop_);
  ASSERT_TRUE(port.Open(&owner_, Settings8N1(kCom)));
  ASSERT_TRUE(port.Takeoff());
  EXPECT_FALSE(port.Takeoff());
  const std::string text(200, 'x');
  ASSERT_TRUE(port.Send(text));
  // This Read stops at the limit and cannot show a surplus itself. Had the other 73 of the 200
  // characters been written, the next Read would return them instead of "ab".
  EXPECT_EQ(pty_.Read(CPort::SEND_LIMIT), text.substr(0, CPort::SEND_LIMIT));
  // A zero byte ends the text, so two of the five characters go out. Asking for five makes Read
  // wait its full 100 ms for anything after them.
  ASSERT_TRUE(port.Send(std::string_view("ab\0cd", 5)));
  EXPECT_EQ(pty_.Read(5, 100), "ab");
}

TEST_F(PortTest, ReceivedBytesReachTheOwnerOneByOneInOrder) {
  CPort port(loop_);
  ASSERT_TRUE(port.Open(&owner_, Settings8N1(kCom)));
  ASSERT_TRUE(port.Takeoff());
  // The sv suffix keeps the length at four; as a plain C string the text would end before the zero
  // byte.
  pty_.Write("\x01\xF9\x00\x7F"sv);
  ASSERT_TRUE(loop_.RunUntil([&] { return owner_.bytes.size() >= 4; }, 2000));
  const std::vector<std::pair<uint8_t, uint8_t>> expected = {
      {0x01, kCom}, {0xF9, kCom}, {0x00, kCom}, {0x7F, kCom}};
  EXPECT_EQ(owner_.bytes, expected);
}

TEST_F(PortTest, SendFromTheOwnersByteHandlerIsWritten) {
  struct Echo : RecordingOwner {
    CPort* port = nullptr;
    void OnPortByte(uint8_t byte, uint8_t where) override {
      RecordingOwner::OnPortByte(byte, where);
      port->Send(std::string(1, char(byte + 1)));
    }
  } echo;
  // Declared after echo, so the port is destroyed first and cannot call an owner that is gone.
  CPort port(loop_);
  echo.port = &port;
  ASSERT_TRUE(port.Open(&echo, Settings8N1(kCom)));
  ASSERT_TRUE(port.Takeoff());
  pty_.Write("A");
  ASSERT_TRUE(loop_.RunUntil([&] { return !echo.bytes.empty(); }, 2000));
  EXPECT_EQ(pty_.Read(1), "B");
}

TEST_F(PortTest, VanishedDeviceIsReportedOnceAndThePortStaysQuiet) {
  {
    CPort port(loop_);
    ASSERT_TRUE(port.Open(&owner_, Settings8N1(kCom)));
    ASSERT_TRUE(port.Takeoff());
    pty_.CloseMaster();
    ASSERT_TRUE(loop_.RunUntil([&] { return !owner_.logs.empty(); }, 2000));
    // Sending on the dead line must fail without a second log line, and the 50 ms give a repeated
    // report time to show up.
    EXPECT_FALSE(port.Send("after"));
    loop_.RunFor(50);
  }
  ASSERT_EQ(owner_.logs.size(), 1u);
  EXPECT_EQ(owner_.logs[0].first,
            "WARNING:=== WaitCommEvent ===\r\n Failed with following error\n"
            "Input/output error\nPort:3\n");
  EXPECT_EQ(owner_.logs[0].second, LOG_LINK);
  EXPECT_TRUE(owner_.bytes.empty());
}

TEST_F(PortTest, DestroyingOnTheConsoleThreadWhileBytesArriveDoesNotHang) {
  // The port is destroyed on the thread that has to take its deliveries, with no loop run in
  // between. A deadlock would show as a test that never ends, so there is no value to check.
  auto port = std::make_unique<CPort>(loop_);
  ASSERT_TRUE(port->Open(&owner_, Settings8N1(kCom)));
  ASSERT_TRUE(port->Takeoff());
  pty_.Write(std::string(64, 'z'));
  port.reset();  // serves the watcher's byte deliveries while it waits
  SUCCEED();
}

}  // namespace
}  // namespace taviro
