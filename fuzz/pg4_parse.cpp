// Status lines from the programmer control program are outside input: the
// parser and the line hand-over take any byte string without a crash or an
// overrun. The input is split at NUL bytes into several lines so that the
// parser's memory of the previous line is exercised too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "programming/Remotelib.h"

namespace {

struct NullLog final : taviro::ILogSink {
  void Log(std::string_view, int32_t) override {}
};

struct NullEvents final : taviro::IRemoteEvents {
  void OnRemoteEvent(uint32_t, std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static taviro::HeadlessUiLoop loop;
  static taviro::TimerService timers;
  static NullLog log;
  static NullEvents events;
  taviro::RemotelibOptions options;
  options.library = "libremotelb-absent-for-fuzzing.so";
  options.pause = [](int32_t) {};
  taviro::CRemotelib link(loop, log, timers, options);
  link.Init(&events);
  link.SubclassProgress([] {});

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(start, end - start);
    link.Parse(line);
    link.OnRemoteLine(line);
    start = end + 1;
  }
  // The callback splitter reads a C string.
  const std::string text(input);
  taviro::CRemotelib::SplitCallbackText(text.c_str());
  link.Progress().Paint(static_cast<int32_t>(size % 1000));
  return 0;
}
