#include "serial/Port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Trace.h"
#include "serial/PortLine.h"
#include "serial/PortList.h"

namespace taviro {

namespace {

constexpr uint32_t kRtsEnable = 1;  // up while writing, dropped at every comm event
constexpr uint32_t kRtsToggle = 3;  // up only while writing
constexpr uint32_t kDtrDisable = 0;
constexpr uint32_t kRtsDisable = 0;

const CWorker::Lines kPortLines = {
    .takeoffLog = nullptr,
    .takeoffTrace = nullptr,  // TraceTakeoff writes it with the port number
    .shutdownTrace = "\u25CE\u25CE\u25CE PORT : shutdown! \u25CE\u25CE\u25CE\r\n",
};

}  // namespace

const char* CPort::StepText(Step step) {
  switch (step) {
    case Step::SetCommTimeouts:
      return "=== SetCommTimeouts ===\r\n";
    case Step::SetCommMask:
      return "=== SetCommMask ===\r\n";
    case Step::GetCommState:
      return "=== GetCommState ===\r\n";
    case Step::SetCommState:
      return "=== SetCommState ===\r\n";
    case Step::WaitCommEvent:
      return "=== WaitCommEvent ===\r\n";
    case Step::ReadFile:
      return "=== ReadFile ===\r\n";
    case Step::ReadResult:
      return "=== GetOverlappedResult in ReadFile ===\r\n";
    case Step::WriteFile:
      return "=== WriteFile ===\r\n";
    case Step::WriteResult:
      return "=== GetOverlappedResult in WriteFile ===\r\n";
  }
  return "";
}

CPort::CPort(UiLoop& ui)
    : CWorker(nullptr, EV_COUNT, kPortLines, &ui), ui_(ui), commWait_(GetEvent(EV_COMM)) {}

CPort::~CPort() {
  Shutdown();
  commWait_.Stop();
  std::lock_guard lock(portLock_);
  CloseDevice();
}

bool CPort::Open(IPortOwner* owner, const PortSettings& settings) {
  if (owner == nullptr || settings.port > COM_PORT_MAX) {
    Trace("____ Port(%d) Open refused ____\r\n", settings.port);
    return false;
  }
  // The old watcher ends before the settings it reads change.
  Shutdown();
  commWait_.Stop();
  owner_ = owner;
  settings_ = settings;
  for (int i = 0; i < EV_COUNT; ++i) GetEvent(i).Reset();
  lost_ = false;

  std::optional<Failure> failure;
  {
    std::lock_guard lock(portLock_);
    std::memset(writeBuffer_, 0, sizeof writeBuffer_);
    CloseDevice();
    Failure reason{Step::GetCommState};
    if (!OpenDevice(&reason)) {
      if (!IsOpen()) {
        Trace("=== CreateFile : INVALID_HANDLE_VALUE ===\r\n");
        return false;
      }
      failure = reason;
    }
  }
  // Outside the lock: the owner's handler may call Send.
  if (failure) {
    Report(*failure);
    return false;
  }
  return true;
}

// Under the port lock. false with *failure set when a step fails; the device
// is then left open, unless opening it was what failed.
bool CPort::OpenDevice(Failure* failure) {
  const Profile profile(Paths::SettingsFile());
  const std::filesystem::path device = PortDevicePath(profile, settings_.port);
  if (device.empty()) return false;
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::ioctl(fd, TIOCEXCL);  // not shared, as far as the kernel allows
  fd_.store(fd);

  if (!commWait_.Start(fd)) {
    *failure = {Step::SetCommMask, errno};
    return false;
  }
  termios line{};
  if (::tcgetattr(fd, &line) != 0) {
    *failure = {Step::GetCommState, errno};
    return false;
  }
  uint32_t customBaud = 0;
  if (!BuildLineSettings(settings_, line, &customBaud)) {
    *failure = {Step::SetCommState, EINVAL};
    return false;
  }
  if (::tcsetattr(fd, TCSANOW, &line) != 0 || (customBaud != 0 && !SetCustomBaud(fd, customBaud))) {
    *failure = {Step::SetCommState, errno};
    return false;
  }
  SetModemLine(TIOCM_DTR, settings_.dtrControl != kDtrDisable);
  SetRTS(settings_.rtsControl != kRtsDisable && settings_.rtsControl != kRtsToggle);
  Purge();
  return true;
}

void CPort::CloseDevice() {
  const int fd = fd_.exchange(-1);
  if (fd < 0) return;
  const int rts = TIOCM_RTS;
  ::ioctl(fd, TIOCMBIC, &rts);
  rtsRaised_.store(false);
  ::close(fd);
}

bool CPort::Send(std::string_view text) {
  {
    std::lock_guard lock(portLock_);
    if (!IsOpen() || lost_.load()) return false;
    const size_t length = std::min(text.size(), SEND_LIMIT);
    std::memcpy(writeBuffer_, text.data(), length);
    writeBuffer_[length] = '\0';
  }
  GetEvent(EV_WRITE).Set();
  return true;
}

void CPort::SetRTS(bool on) {
  SetModemLine(TIOCM_RTS, on);
  rtsRaised_.store(on);
}

void CPort::SetModemLine(int line, bool on) {
  const int fd = fd_.load();
  if (fd >= 0) ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line);
}

void CPort::TraceTakeoff(uint32_t handle, uint32_t object) {
  Trace("==== Port(%d) Takeoff H:%x, P:%x ====\r\n", settings_.port, handle, object);
}

// The watcher's first step, done before Takeoff returns so that every byte
// that arrives after it is delivered.
bool CPort::OnTakeoff() {
  if (IsOpen()) {
    {
      std::lock_guard lock(portLock_);
      Purge();
    }
    commWait_.Arm();
  }
  return true;
}

void CPort::OnEvent(int index) {
  if (!IsOpen() || lost_) return;
  if (index == EV_COMM) {
    if (const int error = commWait_.Error(); error != 0) {
      lost_ = true;
      Report({Step::WaitCommEvent, error});
      return;
    }
    if (settings_.rtsControl == kRtsEnable) SetRTS(false);
    Receive();
    if (!lost_) commWait_.Arm();
  } else if (index == EV_WRITE) {
    Write();
  }
}

void CPort::Receive() {
  while (!EndRequested()) {
    uint8_t byte = 0;
    ssize_t got = 0;
    int error = 0;
    {
      std::lock_guard lock(portLock_);
      int waiting = 0;
      if (::ioctl(fd_.load(), FIONREAD, &waiting) != 0) {
        error = errno;
      } else if (waiting <= 0) {
        return;
      } else {
        got = ::read(fd_.load(), &byte, 1);
        if (got < 0) error = errno;
      }
    }
    if (got == 1) {
      ui_.Send([this, byte] { owner_->OnPortByte(byte, settings_.port); });
      continue;
    }
    if (got < 0 && (error == EAGAIN || error == EINTR)) return;
    // A failed read has no byte to pass on: the device is gone.
    lost_ = true;
    Report({Step::ReadFile, error != 0 ? error : EIO});
    return;
  }
}

void CPort::Write() {
  std::optional<Failure> failure;
  const bool rtsWhileWriting =
      settings_.rtsControl == kRtsEnable || settings_.rtsControl == kRtsToggle;
  {
    std::lock_guard lock(portLock_);
    const int fd = fd_.load();
    if (rtsWhileWriting) SetRTS(true);
    Purge();
    const size_t length = ::strnlen(writeBuffer_, sizeof writeBuffer_);
    size_t written = 0;
    const int64_t deadline = Clock::NowMs() + WRITE_TIMEOUT_MS * int64_t(length + 1);
    Step step = Step::WriteFile;
    while (written < length) {
      const ssize_t n = ::write(fd, writeBuffer_ + written, length - written);
      if (n > 0) {
        written += size_t(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) {
        failure = Failure{step, errno};
        break;
      }
      // The device takes no more for now (flow control, a full buffer): wait
      // for room until the write time-out, which cuts the text like a
      // timed-out write.
      step = Step::WriteResult;
      const int64_t left = deadline - Clock::NowMs();
      if (left <= 0) break;
      pollfd room = {fd, POLLOUT, 0};
      const int rc = ::poll(&room, 1, int(left));
      if (rc < 0 && errno != EINTR) {
        failure = Failure{step, errno};
        break;
      }
      if (rc > 0 && (room.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        failure = Failure{step, EIO};
        break;
      }
    }
  }
  if (failure) Report(*failure);
  if (!rtsWhileWriting || !IsOpen()) return;
  ::tcdrain(fd_.load());
  if (settings_.rtsControl == kRtsToggle) {
    SetRTS(false);
  } else {
    // The transmitter ran empty: a comm event, which drops RTS.
    GetEvent(EV_COMM).Set();
  }
}

// Under the port lock: bytes not yet read and bytes not yet sent are dropped.
void CPort::Purge() {
  ::tcflush(fd_.load(), TCIOFLUSH);
}

void CPort::Report(const Failure& failure) {
  char text[256];
  std::snprintf(text, sizeof text, "WARNING:%s Failed with following error\n%s\nPort:%d\n",
                StepText(failure.step), std::strerror(failure.error), settings_.port);
  ui_.Send([this, &text] { owner_->OnPortLog(text, LOG_LINK); });
}

}  // namespace taviro
