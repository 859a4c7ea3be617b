// The serial link's receiver over any byte stream from the programmer port:
// no crash, no overrun, counters within their limits. The first byte picks
// whether a device is being programmed and how often the reply timer
// expires between bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/LogSink.h"
#include "platform/UiLoop.h"
#include "programming/SerialLink.h"

namespace {

using namespace taviro;

struct Host : ISerialLinkHost {
  bool IsProgramming() const override { return programming; }
  void ProgramResult(uint32_t) override { programming = false; }
  void CountDownTarget() override {}
  void AlarmStop(uint32_t) override {}
  int32_t ProgramDefect() const override { return 5; }
  bool programming = false;
};

struct NullLog : ILogSink {
  void Log(std::string_view, int32_t) override {}
};

struct NullWriter : ISerialWriter {
  bool Send(std::string_view text) override { return text.size() <= CPort::SEND_LIMIT; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HeadlessUiLoop loop;
  if (size == 0) return 0;
  Host host;
  NullLog log;
  NullWriter writer;
  CSerialLink link(loop, host, log);
  link.AttachPort(writer, 2);
  const uint8_t options = data[0];
  const size_t tickEvery = options >> 4;  // 0: the timer never expires
  for (size_t i = 1; i < size; ++i) {
    host.programming = host.programming || (options & 1);
    link.OnSerialByte(data[i], (options & 2) && data[i] == 0x55 ? 1 : 2);
    if (tickEvery != 0 && i % tickEvery == 0) link.OnReplyTimer();
    if (link.RefusalCount() > SERIAL_REFUSAL_LIMIT + 1) std::abort();
    if (link.RetryCount() > uint32_t(host.ProgramDefect()) + 1) std::abort();
  }
  return 0;
}
