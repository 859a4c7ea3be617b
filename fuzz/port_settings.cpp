// Port settings strings come from a hand-edited file: any bytes must parse,
// and whatever record results must survive a format and parse round trip.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace taviro;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  PortSettings record{1, 2, 3, 4, 5, 6, 7};
  ParsePortSettings(text, record);
  PortSettings back{};
  ParsePortSettings(FormatPortSettings(record), back);
  if (!(back == record)) std::abort();
  return 0;
}
