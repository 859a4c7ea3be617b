#pragma once
// CPort: one open serial port. It opens the device behind a COM number
// (PortList.h), sets the line from the seven port settings (PortLine.h), and
// runs a watcher thread that hands every received byte to its owner, one byte
// at a time, and performs the writes the owner asks for.
//
// Events of the watcher (worker frame, waited on in this order):
//   0 shutdown, 1 comm event (a byte is waiting, the device failed, or a
//   write left the transmitter), 2 write request.
//
// Threads: Open, Takeoff and destruction on the owner's thread (the console
// thread); Send and SetRTS from any thread. The owner's handlers run on the
// console thread through UiLoop::Send while the watcher waits for them, so a
// handler may call Send but must never wait for the watcher.
//
// Failures reach the owner as level-4 log lines
//   "WARNING:<step> Failed with following error\n<system message>\nPort:<n>\n"
// once per failing step; nothing is retried. A device that vanishes gives one
// such line and the watcher stops listening to it.
//
// Lifecycle: closed → open (Open true) → watching (Takeoff true) → destroyed.
// New settings are applied by destroying the port and making a new one.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "config/Settings.h"
#include "core/Worker.h"
#include "serial/CommWait.h"

namespace taviro {

// The window a port reports to.
class IPortOwner {
 public:
  virtual ~IPortOwner() = default;
  // One received byte of COM`port` (WM_PGMR_RXCHAR). Console thread.
  virtual void OnPortByte(uint8_t byte, uint8_t port) = 0;
  // An error line (WM_CONSOLE_LOG); `text` is valid only during the call.
  // Console thread.
  virtual void OnPortLog(std::string_view text, int32_t level) = 0;
};

// Where a text to send goes: a port, or a recorder in tests.
class ISerialWriter {
 public:
  virtual ~ISerialWriter() = default;
  // Hands the text over and returns at once; false when it cannot be sent.
  virtual bool Send(std::string_view text) = 0;
};

class CPort final : public CWorker, public ISerialWriter {
 public:
  enum : int { EV_SHUTDOWN = 0, EV_COMM = 1, EV_WRITE = 2, EV_COUNT = 3 };
  static constexpr size_t SEND_LIMIT = 127;          // characters taken by one Send
  static constexpr int32_t WRITE_TIMEOUT_MS = 1000;  // plus this much per character

  // The steps whose failure the owner is told about.
  enum class Step {
    SetCommTimeouts,
    SetCommMask,
    GetCommState,
    SetCommState,
    WaitCommEvent,
    ReadFile,
    ReadResult,
    WriteFile,
    WriteResult,
  };
  static const char* StepText(Step step);

  explicit CPort(UiLoop& ui);
  ~CPort() override;

  // Opens COM`settings.port` for `owner` (not null; must outlive the port)
  // and sets the line. A device that does not exist gives false with a trace
  // line only; a line that cannot be set gives false and an error line to the
  // owner, and the device stays open until the next Open or destruction.
  bool Open(IPortOwner* owner, const PortSettings& settings);

  // Takes the first SEND_LIMIT characters (up to a NUL) of `text` for
  // the watcher to write; a text not yet written is replaced. false when the
  // port is not open or its device has vanished.
  bool Send(std::string_view text) override;
  // Raises or drops RTS. A device without modem lines (a pseudo-terminal)
  // ignores it.
  void SetRTS(bool on);

  bool IsOpen() const { return fd_.load() >= 0; }
  const PortSettings& Settings() const { return settings_; }
  // The level this port last drove RTS to.
  bool RtsRaised() const { return rtsRaised_.load(); }

 protected:
  bool OnTakeoff() override;
  void OnEvent(int index) override;
  void TraceTakeoff(uint32_t handle, uint32_t object) override;

 private:
  struct Failure {
    Step step;
    int error = 0;  // errno
  };
  bool OpenDevice(Failure* failure);
  void CloseDevice();
  void Receive();
  void Write();
  void Purge();
  void Report(const Failure& failure);
  void SetModemLine(int line, bool on);

  UiLoop& ui_;
  IPortOwner* owner_ = nullptr;
  PortSettings settings_;
  std::atomic<int> fd_{-1};
  std::mutex portLock_;  // around reads, writes and purges on the device
  char writeBuffer_[SEND_LIMIT + 1] = {};
  CCommWait commWait_;
  std::atomic<bool> lost_{false};  // the device failed: nothing more is read or written
  std::atomic<bool> rtsRaised_{false};
};

}  // namespace taviro
