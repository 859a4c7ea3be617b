// The Pg4uw link on real loopback TCP: the library's server with an
// in-process client, and the whole programming path with pg4sim.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ProgrammingFakes.h"
#include "programming/ProgrammingView.h"

namespace taviro {
namespace {

using test::FakeDisplay;
using test::FakeMachine;
using test::RecordingEvents;
using test::RecordingLog;

constexpr char kDisconnected[] = "disconnected the Remote-Control!\r\n";
constexpr int32_t kWaitMs = 5000;  // upper bound only; every wait ends as soon as it can

// Binds to port 0 so that the system picks an unused port, reads the number back and closes the
// socket again, leaving the port for the library's server to bind.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  close(fd);
  return ntohs(addr.sin_port);
}

// A client connected from `from` (a loopback address) to 127.0.0.1:port.
int ConnectFrom(const char* from, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from, &local.sin_addr);
  // The port stays 0, so only the source address is fixed; this is what lets the server see the
  // client as coming from `from`.
  bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    close(fd);
    return -1;
  }
  // Limits each recv to two seconds. A silent server then gives -1, which differs from the 0 of a
  // closed connection.
  timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

void Write(int fd, const std::string& text) {
  // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a signal that would end
  // the test program.
  ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Reads byte by byte so that nothing beyond the line end is taken from the next call. It also
// stops when the peer closes or the receive limit runs out, and then returns what it has.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (recv(fd, &c, 1, 0) == 1 && c != '\n') line.push_back(c);
  return line;
}

// Scratch settings and program directory, the settings file, the loop.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep the directories of tests running side by side apart.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("pg4-link-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // Has to be set before a test creates its link or view, so that they look for settings and
    // programs in the scratch directory.
    setenv("TAVIRO_CONFIG_DIR", dir_.c_str(), 1);
    setenv("TAVIRO_HOME", dir_.c_str(), 1);
    port_ = FreePort();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Uses port_, so it can be called only after SetUp has picked the port.
  void WriteSettings(const std::string& address) {
    std::ofstream(dir_ / "Taviro.ini") << "[REMOTELIB]\nPORT=" << port_ << "\nADDRESS=" << address
                                       << "\n[TIMES]\nProcessInterval=20\n";
  }

  RemotelibOptions Options() {
    RemotelibOptions options;
    options.library = TAVIRO_TEST_REMOTELB;
    // Makes the link's pauses return at once, so they add no time to the tests.
    options.pause = [](int32_t) {};
    return options;
  }

  std::filesystem::path dir_;
  int port_ = 0;
  HeadlessUiLoop loop_;
  TimerService timers_;
  RecordingLog log_;
};

TEST_F(LinkTest, ServerTakesOneClientFromTheConfiguredAddress) {
  WriteSettings("127.0.0.1");
  RecordingEvents events;
  CRemotelib link(loop_, log_, timers_, Options());
  ASSERT_TRUE(link.Init(&events));
  link.Listen(std::to_string(port_), "127.0.0.1");
  EXPECT_EQ(link.BoundPort(), std::to_string(port_));

  // A peer from another address is closed at once.
  int stranger = ConnectFrom("127.0.0.2", port_);
  ASSERT_GE(stranger, 0);
  char byte;
  // A 0 means the server closed the connection. Nothing runs loop_ while this thread sits in recv,
  // so the refusal cannot depend on the loop.
  EXPECT_EQ(recv(stranger, &byte, 1, 0), 0);
  close(stranger);
  EXPECT_FALSE(link.IsClientReady());

  int client = ConnectFrom("127.0.0.1", port_);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(loop_.RunUntil([&] { return link.IsClientReady(); }, kWaitMs));

  // Comes from the right address but is still closed, because the first client holds the link.
  int second = ConnectFrom("127.0.0.1", port_);
  ASSERT_GE(second, 0);
  EXPECT_EQ(recv(second, &byte, 1, 0), 0);
  close(second);

  // Status lines arrive on the console thread; an overlong line is cut.
  Write(client, "programisbusy\r\nloadresult:frgood\ninfoline:" + std::string(3000, 'z') + "\n");
  // The overlong line was sent last, so once it is logged the two lines before it have been
  // handled too.
  ASSERT_TRUE(loop_.RunUntil([&] { return log_.HasPrefix("LOG > zzz"); }, kWaitMs));
  EXPECT_EQ(events.events, (std::vector<std::pair<uint32_t, std::string>>{
                               {REMOTE_BUSY, "Busy"}, {REMOTE_LOADRESULT, "frgood"}}));
  // The line is cut to 1023 characters. Less the 9 of "infoline:" this leaves 1014, and with the 6
  // of "LOG > " and the 2 of the line end the entry has 1022.
  EXPECT_EQ(log_.Lines().back().second.size(), std::string("LOG > ").size() + 1023 - 9 + 2);

  // Commands arrive one per line; a path that would break the line is refused.
  EXPECT_TRUE(link.Run(OP_PROGRAM));
  EXPECT_EQ(ReadLine(client), "stop");  // the operation changed from none to Program
  EXPECT_EQ(ReadLine(client), "program");
  link.ShowHide(false);
  EXPECT_EQ(ReadLine(client), "hidemainform");
  // The file has a valid first line, so its name is the only ground for refusing it.
  const auto project = dir_ / "evil\nprogram.eprj";
  std::ofstream(project) << "PG4UW SW configuration PRJ file\n";
  EXPECT_TRUE(link.LoadProject(project.string()));
  EXPECT_EQ(ReadLine(client), "stop");
  // Serves as a marker: since this command is the next line after "stop", no load command was
  // sent, although LoadProject returned true.
  link.ShowHide(true);
  EXPECT_EQ(ReadLine(client), "showmainform");

  // The client leaves: logged, and the link is down.
  close(client);
  // The loss itself is logged at level 0, while a command given on the dead link logs the same
  // text at LOG_LINK. The levels tell the two apart.
  ASSERT_TRUE(loop_.RunUntil([&] { return log_.Has(kDisconnected, 0); }, kWaitMs));
  EXPECT_FALSE(CRemotelib::LinkFlag());
  link.ShowHide(true);
  EXPECT_TRUE(log_.Has(kDisconnected, LOG_LINK));
}

TEST_F(LinkTest, RunNeedsAGoodProjectLoad) {
  WriteSettings("localhost");
  CRemotelib link(loop_, log_, timers_, Options());
  ASSERT_TRUE(link.Init(nullptr));
  link.Listen(std::to_string(port_), "localhost");
  int client = ConnectFrom("127.0.0.1", port_);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(loop_.RunUntil([&] { return link.IsClientReady(); }, kWaitMs));
  // The client is connected but has sent no loadresult line, so Run must refuse.
  EXPECT_FALSE(link.Run(OP_PROGRAM));
  EXPECT_TRUE(log_.HasPrefix("Operation \"Run\" can not be performed, because last project"));
  close(client);
}

// --- with pg4sim ----------------------------------------------------------------

class Pg4SimTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    // pg4sim takes its options from the environment it inherits from Launch.
    for (const char* name : {"PG4SIM_YIELD", "PG4SIM_DURATION", "PG4SIM_HANG", "PG4SIM_MUTE",
                             "PG4SIM_DISCONNECT", "PG4SIM_STEPS"}) {
      unsetenv(name);
    }
    setenv("PG4SIM_DURATION", "60", 1);
    WriteSettings("localhost");
    settings_.times = DefaultTimes();
    project_ = (dir_ / "device.eprj").string();
    std::ofstream(project_) << "PG4UW SW configuration PRJ file\n[FIRST]\nName=AT29C256\n";
  }
  void TearDown() override {
    // Releases the view, and the link it owns, before the base class removes the directory they
    // were set up with.
    view_.reset();
    LinkTest::TearDown();
  }

  // Opens the link as the console does, starts pg4sim and loads the project.
  void Connect() {
    view_ = std::make_unique<CProgrammingView>(ProgrammingServices{
        loop_, log_, machine_, display_, settings_, nullptr, [this] { return now_; }, 50});
    view_->OpenRemoteLink(std::make_unique<CRemotelib>(loop_, log_, timers_, Options()),
                          Profile(dir_ / "Taviro.ini"), [] {});
    // Only borrowed; the link belongs to view_ and goes with it.
    CRemotelib* link = view_->Remote();
    pid_ = link->Launch(TAVIRO_TEST_PG4SIM);
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(loop_.RunUntil([&] { return link->IsClientReady(); }, kWaitMs));
    view_->OnProjectSelected("Project A", project_, 41);
    // Waits for both, because the load result and the checksum arrive as separate lines.
    ASSERT_TRUE(loop_.RunUntil(
        [&] {
          return (view_->ConsoleState() & VIEWSTATE_PROJECT) != 0 && !display_.checksum.empty();
        },
        kWaitMs));
  }

  // One device through the socket; returns the final socket state.
  uint32_t Program() {
    view_->SetSocketState(SOCKET_LOADED);
    view_->SuperviseSocket();
    EXPECT_EQ(view_->GetSocketState(), SOCKET_INSERTION);
    // now_ stands still here, so no programming time-out can end the insertion; only a result from
    // pg4sim does. If none comes, the returned state still holds the insertion bit and the
    // caller's comparison fails.
    loop_.RunUntil([&] { return (view_->GetSocketState() & SOCKET_INSERTION) == 0; }, kWaitMs);
    return view_->GetSocketState();
  }

  // Blocks without a limit, so pg4sim must already have been told to close or be set to leave by
  // itself. Clearing pid_ makes a second call harmless, and waitpid keeps the ended process from
  // staying as a zombie.
  void WaitForExit() {
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = 0;
  }

  FakeMachine machine_;
  FakeDisplay display_;
  Settings settings_;
  int64_t now_ = 0;
  std::string project_;
  std::unique_ptr<CProgrammingView> view_;
  pid_t pid_ = 0;
};

TEST_F(Pg4SimTest, ProgramsPassAndFail) {
  setenv("PG4SIM_YIELD", "50", 1);  // the first device fails, the second passes
  Connect();
  EXPECT_EQ(view_->Project().fileName, "device.eprj");
  EXPECT_EQ(view_->Project().deviceName, "AT29C256");
  EXPECT_EQ(display_.project, "Project A");
  EXPECT_EQ(display_.device, "AT29C256");
  EXPECT_TRUE(display_.checksum.starts_with("0x"));

  EXPECT_EQ(Program(), SOCKET_FAIL);
  EXPECT_EQ(Program(), SOCKET_PASS);
  EXPECT_EQ(view_->Counts().pass, 1u);
  EXPECT_EQ(view_->Counts().fail, 1u);
  // The machine gets one pulse for each result, pass or fail.
  EXPECT_EQ(machine_.pulses, 2);
  EXPECT_TRUE(machine_.alarms.empty());
  EXPECT_EQ(view_->ConsoleState() & VIEWSTATE_PROGRAMMING, 0u);

  view_->Remote()->CloseApp();
  EXPECT_TRUE(log_.Has("Pg4uw application is closed.\r\n", LOG_INFO));
  WaitForExit();
}

TEST_F(Pg4SimTest, DisconnectMidOperationEndsInATimeOut) {
  setenv("PG4SIM_DISCONNECT", "1", 1);
  Connect();
  view_->SetSocketState(SOCKET_LOADED);
  view_->SuperviseSocket();
  ASSERT_TRUE(loop_.RunUntil([&] { return log_.Has(kDisconnected, 0); }, kWaitMs));
  WaitForExit();
  // Losing the link does not end the device; it stays in insertion until supervision finds the
  // time limit passed.
  EXPECT_EQ(view_->GetSocketState(), SOCKET_INSERTION);

  now_ += 21'000;
  view_->SuperviseSocket();
  EXPECT_EQ(view_->GetSocketState(), SOCKET_FAIL);
  EXPECT_EQ(view_->Counts().fail, 1u);
  EXPECT_TRUE(log_.HasPrefix("Program timeover : 21."));

  // The link stays down until Pg4uw connects again.
  view_->Remote()->ShowHide(true);
  EXPECT_TRUE(log_.Has(kDisconnected, LOG_LINK));
}

TEST_F(Pg4SimTest, SilentProgrammerGetsTheRunCommandAgainThenTheAlarm) {
  setenv("PG4SIM_MUTE", "1", 1);
  // With defect 1 the alarm is due at the third expiry of the interval timer, which keeps the test
  // short.
  settings_.times[TIMES_PROGRAM_DEFECT] = 1;
  Connect();
  view_->SetSocketState(SOCKET_LOADED);
  view_->SuperviseSocket();
  // The loop's real timer has to do the work here; no test code calls the interval handler.
  ASSERT_TRUE(loop_.RunUntil([&] { return !machine_.alarms.empty(); }, kWaitMs));
  EXPECT_EQ(machine_.alarms, std::vector<uint32_t>{ALARM_REMOTE_INTERVAL});
  EXPECT_TRUE(log_.Has("Remote interval defected! \r\n", LOG_FAILURE));
  view_->Remote()->CloseApp();
  WaitForExit();
}

}  // namespace
}  // namespace taviro
