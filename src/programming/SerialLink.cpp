/*
 * Sends command frames to a device programmer over a serial port and parses its replies one byte
 * at a time. SendCommand writes a frame and starts the reply timer; OnSerialByte stops it at the
 * next byte from that port and matches frame bytes against a template. A finished frame goes to
 * EndOfFrame, which checks the checksum before ActOnReply reports pass or fail to the host.
 * Time-outs and refusals are counted separately, and each resends the command until its own limit
 * raises the alarm.
 */
#include "programming/SerialLink.h"

#include <cstdio>

#include "platform/Trace.h"

namespace taviro {

namespace {

// Template positions that take any byte.
constexpr char kAnyLetter = '*';
constexpr char kAnyDigit = '$';
constexpr uint8_t kReplyHeaderSum = 0x67;  // SOH + '0' + '1' + STX + ETX

}  // namespace

CSerialLink::CSerialLink(UiLoop& ui, ISerialLinkHost& host, ILogSink& log, uint32_t replyIntervalMs)
    : ui_(ui), host_(host), log_(log), replyIntervalMs_(replyIntervalMs) {
  BuildTemplate();
}

CSerialLink::~CSerialLink() {
  StopReplyTimer();
  port_.reset();
}

bool CSerialLink::OpenProgrammerPort(IPortOwner* owner, const PortSettings& settings,
                                     int32_t together) {
  // Clearing writer_ first keeps Write away from the port about to be destroyed. The old port is
  // gone before the new one opens, so both may name the same device. If Open fails, writer_ stays
  // null.
  writer_ = nullptr;
  port_.reset();
  port_ = std::make_unique<CPort>(ui_);
  portNumber_ = settings.port;
  if (!port_->Open(owner, settings)) return false;
  port_->Takeoff();
  writer_ = port_.get();
  BuildTemplate();
  Trace("==== Open pgmr port(COM%d - %d) ====\r\n", settings.port, together);
  return true;
}

void CSerialLink::AttachPort(ISerialWriter& writer, uint8_t port) {
  port_.reset();
  writer_ = &writer;
  portNumber_ = port;
  BuildTemplate();
}

void CSerialLink::BuildTemplate() {
  // Nine characters and the terminator fill the ten bytes exactly: position 4 takes the reply
  // letter, 6 and 7 the checksum digits, and the rest must match as written.
  std::snprintf(template_, sizeof template_, "%c%c%c%c%c%c%c%c%c", SERIAL_SOH, '0', '1', SERIAL_STX,
                kAnyLetter, SERIAL_ETX, kAnyDigit, kAnyDigit, SERIAL_EOT);
}

void CSerialLink::SendProgramCommand() {
  serialRetries_ = 0;
  SendCommand(SERIAL_COMMAND_PROGRAM);
}

void CSerialLink::SendCommand(char letter) {
  if (lastCommand_.empty() || lastLetter_ != letter) {
    lastCommand_ = SerialCommandFrame(letter);
    lastLetter_ = letter;
  }
  Write(lastCommand_);
  // Starts even when no writer is set, so a request without an open port still ends in time-outs.
  StartReplyTimer();
  Trace("==== SendCmd(T:ON) : '%s' ====\r\n", lastCommand_.c_str());
}

void CSerialLink::Write(std::string_view bytes) {
  if (writer_ != nullptr) writer_->Send(bytes);
}

void CSerialLink::StartReplyTimer() {
  ui_.SetTimer(this, RXINTERVAL_TIMER, replyIntervalMs_, [this](uint32_t) { OnReplyTimer(); });
  replyTimerRunning_ = true;
}

void CSerialLink::StopReplyTimer() {
  ui_.KillTimer(this, RXINTERVAL_TIMER);
  replyTimerRunning_ = false;
}

void CSerialLink::OnSerialByte(uint8_t byte, uint8_t port) {
  if (portNumber_ == 0 || port != portNumber_) return;
  if (replyTimerRunning_) {
    StopReplyTimer();
    Trace("==== Receive Rx(%d) index(%d), Wait(T:OFF) ====\r\n", byte, index_);
  }
  if (index_ >= kTemplateLength) {
    index_ = 0;
    inFrame_ = false;
    return;
  }

  if (!inFrame_) {
    if (byte == SERIAL_SOH) {
      buffer_[0] = char(byte);
      digitsValid_ = true;
      inFrame_ = true;
      index_ = 1;
      StartReplyTimer();
      Trace("==== Receive Rx(1) index(1) - SOH(T:ON) ====\r\n");
    } else if (byte == SERIAL_COMMAND_ACCEPTED) {
      refusals_ = 0;
      Trace("==== Receive Rx(%d) index(%d), IACK(T:OFF) ====\r\n", byte, index_);
    } else if (byte == SERIAL_COMMAND_REFUSED) {
      OnRefusal(byte);
    }
    return;
  }

  const char expected = template_[index_];
  if (expected != kAnyLetter && expected != kAnyDigit && expected != char(byte)) {
    // A byte that breaks the frame: the programmer is expected to repeat it.
    inFrame_ = false;
    Write(SERIAL_FRAME_REFUSED);
    return;
  }
  buffer_[index_] = char(byte);
  if (byte == SERIAL_EOT) {
    EndOfFrame();
    return;
  }
  if (expected == kAnyLetter) replyLetter_ = byte;
  if (expected == kAnyDigit) {
    const uint8_t value = SerialDigitValue(byte);
    // Two shifts in eight bits push out whatever an abandoned frame left here, so SOH need not
    // clear it.
    checksum_ = uint8_t((checksum_ << 4) | value);
    // A value above 15 would spill into the other digit ("ae" sums like "AE").
    if (value > 0x0F) digitsValid_ = false;
  }
  StartReplyTimer();
  ++index_;
  Trace("==== Receive Rx(%d) index(%d), !=EOT(T:ON) ====\r\n", byte, index_);
}

void CSerialLink::OnRefusal(uint8_t byte) {
  const uint32_t taken = refusals_++;
  // taken is the count before this refusal: 0 to 5 resend, 6 gives up and the count starts over.
  if (taken <= SERIAL_REFUSAL_LIMIT) {
    SendCommand(SERIAL_COMMAND_PROGRAM);
  } else {
    host_.ProgramResult(SOCKET_FAIL);
    log_.Log("Serial communication failed! \r\n", LOG_ALARM);
    host_.AlarmStop(ALARM_SERIAL_LINK);
    refusals_ = 0;
  }
  Trace("==== Receive Rx(%d) Nak(%d), INAK(T:OFF) ====\r\n", byte, refusals_);
}

void CSerialLink::EndOfFrame() {
  ++index_;
  buffer_[index_] = '\0';
  // For 'G' the sum is 0x47 + 0x67 = 0xAE, so the digits must be "AE". The cast wraps the sum to
  // eight bits like the checksum itself.
  if (digitsValid_ && checksum_ == uint8_t(replyLetter_ + kReplyHeaderSum)) {
    ActOnReply();
  } else {
    Write(SERIAL_FRAME_REFUSED);
  }
  index_ = 0;
  checksum_ = 0;
  serialRetries_ = 0;
  inFrame_ = false;
  Trace("==== Receive : '%s' ====\r\n", buffer_);
}

void CSerialLink::ActOnReply() {
  switch (replyLetter_) {
    case 'A':
    case 'B':
    case 'R':
      Write(SERIAL_FRAME_ACCEPTED);
      break;
    case SERIAL_REPLY_ERROR:
    case SERIAL_REPLY_FAIL:
      Write(SERIAL_FRAME_ACCEPTED);
      // A result that arrives while nothing is being programmed is acknowledged but not reported.
      if (host_.IsProgramming()) host_.ProgramResult(SOCKET_FAIL);
      break;
    case SERIAL_REPLY_PASS:
      Write(SERIAL_FRAME_ACCEPTED);
      if (host_.IsProgramming()) {
        host_.ProgramResult(SOCKET_PASS);
        host_.CountDownTarget();
      }
      break;
    default:
      Write(SERIAL_FRAME_REFUSED);
      break;
  }
}

void CSerialLink::OnReplyTimer() {
  StopReplyTimer();
  // What came of the frame so far (nothing when no frame had begun).
  std::string partial(buffer_, inFrame_ ? index_ : 0);
  partial += "\r\n";
  log_.Log(partial, LOG_INFO);

  const uint32_t taken = serialRetries_++;
  // With ProgramDefect() at 3, the first four expiries resend (taken 0 to 3) and the fifth raises
  // the alarm. The 64-bit casts keep a negative setting from becoming a huge unsigned limit.
  if (int64_t(taken) > int64_t(host_.ProgramDefect())) {
    log_.Log("Rx interval counter defected! \r\n", LOG_FAILURE);
    serialRetries_ = 0;
    host_.AlarmStop(ALARM_SERIAL_LINK);
    return;
  }
  log_.Log("Rx interval timeover! \r\n", LOG_FAILURE);
  SendCommand(SERIAL_COMMAND_PROGRAM);
  // Leaves the half-received frame, so an F9 or EA answering the resend is read as an
  // acknowledgement and not as a frame byte.
  inFrame_ = false;
  index_ = 0;
  Trace("==== RXINTERVAL_TIMER : %d, T(OFF->ON) ====\r\n", serialRetries_);
}

}  // namespace taviro
