#pragma once
// The serial command link: the programmer driven over a serial line instead
// of Pg4uw. The console sends a command frame ('P': program the device in the
// socket); the programmer acknowledges it (F9 accepted, EA refused) and, when
// it has finished, answers with a reply frame ('G' pass, 'E'/'F' fail) that
// the console acknowledges in turn (06 F9, or 14 EA for a frame it cannot
// take). Frames are in SerialLinkFrame.h.
//
// Reply timer (RXINTERVAL_TIMER): it runs after a command was sent and
// between the bytes of a frame, never while the programmer is programming
// (after its F9), where the socket's "PGM timeout" supervises. When it
// expires the command is sent again, up to "ProgramDefect" + 1 times in a
// row; the next expiry raises alarm 22. Refusals (EA) are answered by sending
// the command again, six times in a row at most; the seventh fails the device
// and raises alarm 22.
//
// Threads: everything on the console thread. Received bytes arrive there
// from the port's watcher (UiLoop::Send); sending only hands the text to the
// watcher.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "config/Settings.h"
#include "core/LogSink.h"
#include "platform/UiLoop.h"
#include "programming/ProgrammingView.h"
#include "programming/SerialLinkFrame.h"
#include "serial/Port.h"

namespace taviro {

inline constexpr uint32_t RXINTERVAL_TIMER = 2;      // window timer id of the reply time-out
inline constexpr uint32_t RXINTERVAL_MS = 1000;      // no byte for this long: time-out
inline constexpr uint32_t ALARM_SERIAL_LINK = 22;    // the programmer does not answer or refuses
inline constexpr uint32_t SERIAL_REFUSAL_LIMIT = 5;  // resends after a refusal: this + 1

// What the link needs from the main view and the machine. Console thread.
class ISerialLinkHost {
 public:
  virtual ~ISerialLinkHost() = default;
  virtual bool IsProgramming() const = 0;           // VIEWSTATE_PROGRAMMING is set
  virtual void ProgramResult(uint32_t result) = 0;  // 1 pass, 2 fail: the socket's result
  virtual void CountDownTarget() = 0;               // after a counted pass
  virtual void AlarmStop(uint32_t code) = 0;        // the machine worker's alarm stop
  virtual int32_t ProgramDefect() const = 0;        // "ProgramDefect" in use: reply time-outs
};

class CSerialLink final : public ISerialProgramming {
 public:
  // log: the console log. replyIntervalMs: the reply time-out (tests shorten it).
  CSerialLink(UiLoop& ui, ISerialLinkHost& host, ILogSink& log,
              uint32_t replyIntervalMs = RXINTERVAL_MS);
  ~CSerialLink() override;  // stops the reply timer, destroys the port
  CSerialLink(const CSerialLink&) = delete;
  CSerialLink& operator=(const CSerialLink&) = delete;

  // Replaces the programmer port by a new one on `settings` for `owner` (the
  // view, which hands every byte of its ports to OnSerialByte) and starts its
  // watcher. false when the port did not open: the link then stays silent
  // and programming requests time out. `together` is the REMOTELIB TOGETHER
  // value, shown in the trace only. The caller leaves remote mode
  // (VIEWSTATE_REMOTE) itself.
  bool OpenProgrammerPort(IPortOwner* owner, const PortSettings& settings, int32_t together);
  // Uses `writer` as the programmer port COM`port` instead (not owned).
  void AttachPort(ISerialWriter& writer, uint8_t port);

  // The socket starts programming: clears the retry count and sends 'P'.
  void SendProgramCommand() override;
  // Sends the command frame for `letter` and starts the reply timer.
  void SendCommand(char letter);
  // WM_PGMR_RXCHAR from any of the view's ports: bytes of other ports than
  // the programmer port are ignored.
  void OnSerialByte(uint8_t byte, uint8_t port);
  // RXINTERVAL_TIMER expiry.
  void OnReplyTimer();

  CPort* Port() { return port_.get(); }
  bool ReplyTimerRunning() const { return replyTimerRunning_; }
  uint32_t RetryCount() const { return serialRetries_; }
  uint32_t RefusalCount() const { return refusals_; }

 private:
  static constexpr size_t kTemplateLength = 10;

  void BuildTemplate();
  void StartReplyTimer();
  void StopReplyTimer();
  void Write(std::string_view bytes);
  void EndOfFrame();
  void ActOnReply();
  void OnRefusal(uint8_t byte);

  UiLoop& ui_;
  ISerialLinkHost& host_;
  ILogSink& log_;
  const uint32_t replyIntervalMs_;
  std::unique_ptr<CPort> port_;
  ISerialWriter* writer_ = nullptr;
  uint8_t portNumber_ = 0;  // 0: no programmer port

  // Receiver.
  char template_[kTemplateLength] = {};
  bool inFrame_ = false;
  uint32_t index_ = 0;                     // next template position, 0..9
  char buffer_[kTemplateLength + 1] = {};  // bytes of the current frame
  uint8_t replyLetter_ = 0;
  uint8_t checksum_ = 0;     // value of the checksum digits so far
  bool digitsValid_ = true;  // every checksum digit so far is 0-9 or A-F
  bool replyTimerRunning_ = false;
  uint32_t serialRetries_ = 0;  // reply time-outs since the last request or reply frame
  uint32_t refusals_ = 0;       // programmer refusals since its last acceptance
  std::string lastCommand_;     // frame of the last command letter
  char lastLetter_ = 0;
};

}  // namespace taviro
