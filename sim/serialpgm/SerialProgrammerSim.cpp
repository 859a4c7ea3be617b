/*
 * Plays the programmer's side of a serial command link on a pseudo-terminal, from one thread that
 * sleeps in poll. Bytes are gathered into a frame, a complete frame is acknowledged and sets a due
 * time, and the loop sends the reply once that time has passed. Other threads reach this one
 * through atomic flags and an eventfd that wakes it, and they change the options under a mutex.
 * Starting resets the state before the thread exists, and stopping joins the thread before the
 * descriptors are closed.
 */
#include "serialpgm/SerialProgrammerSim.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Clock.h"
#include "programming/SerialLinkFrame.h"

namespace taviro::sim {

namespace {
constexpr uint8_t kFrameAccepted = 0x06;  // first byte of the console's 06 F9
constexpr uint8_t kFrameRefused = 0x14;   // first byte of the console's 14 EA
}  // namespace

SerialProgrammerSim::SerialProgrammerSim() : SerialProgrammerSim(Options{}) {}

SerialProgrammerSim::SerialProgrammerSim(Options options) : options_(options) {}

SerialProgrammerSim::~SerialProgrammerSim() {
  Stop();
}

bool SerialProgrammerSim::Start() {
  if (thread_.joinable()) return false;
  char name[256] = {};
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return false;
  // Raw mode stops the terminal from echoing, translating or interpreting control bytes, which the
  // frames contain. The master is non-blocking, which is why Write has to handle EAGAIN.
  termios raw{};
  ::tcgetattr(master_, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(master_, TCSANOW, &raw);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  devicePath_ = name;
  stop_ = false;
  unplug_ = false;
  frame_.clear();
  replyDueMs_ = -1;
  lastReply_.clear();
  for (std::atomic<int>* counter : {&commands_, &replies_, &accepted_, &refused_}) *counter = 0;
  thread_ = std::thread(&SerialProgrammerSim::Main, this);
  return true;
}

void SerialProgrammerSim::Stop() {
  if (!thread_.joinable()) return;
  // The flag is set before the wake-up, so the thread finds it when poll returns. Closing waits
  // for the join because the thread still uses the descriptors.
  stop_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  thread_.join();
  for (int* fd : {&master_, &slave_, &wake_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void SerialProgrammerSim::SetOptions(const Options& options) {
  std::lock_guard lock(mutex_);
  options_ = options;
}

void SerialProgrammerSim::Unplug() {
  // Only a request: Main closes the descriptors itself, so none disappears while it is polling or
  // writing.
  unplug_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}

SerialProgrammerSim::Options SerialProgrammerSim::CurrentOptions() {
  std::lock_guard lock(mutex_);
  return options_;
}

void SerialProgrammerSim::Main() {
  while (!stop_) {
    if (unplug_ && master_ >= 0) {
      ::close(master_);
      master_ = -1;
      ::close(slave_);
      slave_ = -1;
    }
    int timeout = -1;
    // Clamped at 0 because poll takes a negative timeout as endless.
    if (replyDueMs_ >= 0) timeout = int(std::max<int64_t>(0, replyDueMs_ - Clock::NowMs()));
    pollfd fds[2] = {{wake_, POLLIN, 0}, {master_, POLLIN, 0}};
    const int rc = ::poll(fds, master_ >= 0 ? 2 : 1, timeout);
    if (rc < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) {
      uint64_t count = 0;
      // Without this read the eventfd would stay readable and poll would return at once each time.
      [[maybe_unused]] ssize_t n = ::read(wake_, &count, sizeof count);
    }
    if (master_ >= 0 && (fds[1].revents & POLLIN)) {
      uint8_t buffer[256];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) OnByte(buffer[i]);
    }
    if (replyDueMs_ >= 0 && Clock::NowMs() >= replyDueMs_) {
      replyDueMs_ = -1;
      SendReply();
    }
  }
}

void SerialProgrammerSim::OnByte(uint8_t byte) {
  if (frame_.empty()) {
    if (byte == SERIAL_SOH) {
      frame_ += char(byte);
    } else if (byte == kFrameAccepted) {
      ++accepted_;
    } else if (byte == kFrameRefused) {
      ++refused_;
      // The same text is sent again, a spoiled checksum included. With repeatLimit 3 one reply
      // goes out at most four times.
      if (!lastReply_.empty() && repeats_ < CurrentOptions().repeatLimit) {
        ++repeats_;
        Write(lastReply_);
        ++replies_;
      }
    }
    return;  // the second byte of an acknowledgement needs nothing
  }
  frame_ += char(byte);
  // The length limit ends a frame whose EOT was lost; OnCommand then refuses it.
  if (byte == SERIAL_EOT || frame_.size() >= SERIAL_FRAME_LENGTH) {
    OnCommand(frame_);
    frame_.clear();
  }
}

void SerialProgrammerSim::OnCommand(const std::string& frame) {
  ++commands_;
  const Options options = CurrentOptions();
  // The frame is compared with one rebuilt from its own command letter, which checks all its bytes
  // at once. The size test comes first because frame[4] needs that length.
  const bool good = frame.size() == SERIAL_FRAME_LENGTH && frame == SerialCommandFrame(frame[4]);
  if (options.mode == Mode::Silent) return;
  if (!good || frame[4] != SERIAL_COMMAND_PROGRAM || options.mode == Mode::Refuse) {
    Write(std::string(1, char(SERIAL_COMMAND_REFUSED)));
    return;
  }
  Write(std::string(1, char(SERIAL_COMMAND_ACCEPTED)));
  replyDueMs_ = Clock::NowMs() + options.programMs;
}

void SerialProgrammerSim::SendReply() {
  const Options options = CurrentOptions();
  std::string reply = SerialReplyFrame(options.result);
  // Picks a digit that differs from the right one: 0 becomes 1, and anything else becomes 0.
  if (options.mode == Mode::BadChecksum) reply[7] = reply[7] == '0' ? '1' : '0';
  lastReply_ = reply;
  repeats_ = 0;
  Write(reply);
  ++replies_;
}

// Continues after partial writes and waits for room in a full terminal. Any other error drops the
// rest of the bytes.
void SerialProgrammerSim::Write(const std::string& bytes) {
  if (master_ < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd room = {master_, POLLOUT, 0};
      ::poll(&room, 1, 100);
    } else {
      return;
    }
  }
}

}  // namespace taviro::sim
