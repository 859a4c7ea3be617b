// label.ini and map.ini are edited by hand: reads of any content must not
// crash, and a successful write must replace exactly the old value.
//
// Input: two length bytes, then the key and the new value, then the file
// content.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ScratchFile.h"
#include "core/KeyValueFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace taviro;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view lengths = fuzz::Take(input, 2);
  if (lengths.size() < 2) return 0;
  const std::string key(fuzz::Take(input, 1 + static_cast<unsigned char>(lengths[0]) % 8));
  const std::string value(fuzz::Take(input, static_cast<unsigned char>(lengths[1]) % 32));
  const std::string before(input);

  static const std::filesystem::path file = fuzz::ScratchFile("label.ini");
  fuzz::WriteBytes(file, before);
  std::string text = "previous";
  ReadValue(key, file, text);
  ReadIntValue(key, file);
  TrimText(text);

  int32_t code = WriteValue(key, value, file);
  const std::string after = fuzz::ReadBytes(file);
  if (code != KEYVALUE_WRITTEN) {
    if (after != before) std::abort();
    return 0;
  }

  // The file as the format defines the rewrite: the old value between "="
  // and the line end replaced, two tabs before a comment, every other byte kept.
  size_t at = before.find(key);
  if (at == std::string::npos) std::abort();
  size_t lineEnd = before.find_first_of(";\r\n", at + key.size());
  if (lineEnd == std::string::npos) lineEnd = before.size();
  size_t equals = before.find('=', at + key.size());
  if (equals == std::string::npos || equals >= lineEnd) std::abort();
  bool comment = lineEnd < before.size() && before[lineEnd] == ';';
  std::string expected =
      before.substr(0, equals + 1) + value + (comment ? "\t\t" : "") + before.substr(lineEnd);
  if (after != expected) std::abort();

  if (value.find_first_of(std::string_view(";\r\n", 3)) == std::string::npos) {
    std::string readBack;
    if (!ReadValue(key, file, readBack) || readBack != value + (comment ? "\t\t" : "")) {
      std::abort();
    }
  }
  return 0;
}
