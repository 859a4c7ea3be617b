// The settings file is edited by hand on the machine: reads of any content
// must not crash, and a write must change nothing but the one key.
//
// Input: three length bytes, then the section name, key and value (mapped to
// sane characters), then the file content.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ScratchFile.h"
#include "platform/Profile.h"

namespace {

using namespace taviro;

std::string Name(std::string_view bytes) {
  static constexpr char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_ .";
  std::string name;
  for (char c : bytes) name += kChars[static_cast<unsigned char>(c) % (sizeof kChars - 1)];
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name.empty() ? "K" : name;
}

// A value that reads back as written: printable, no blanks at its ends, not
// wrapped in quotes.
std::string Value(std::string_view bytes) {
  std::string value;
  for (char c : bytes) value += static_cast<char>(' ' + static_cast<unsigned char>(c) % 95);
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value.back() = 'x';
  return value.empty() ? "v" : value;
}

bool IsLineOf(std::string_view fragment, std::string_view line) {
  return fragment == line || (fragment.size() == line.size() + 1 && fragment.back() == '\r' &&
                              fragment.substr(0, line.size()) == line);
}

// The inserted bytes of a write, split at LF: every whole line is blank, the
// section header or the key line; the pieces at either end are parts of one.
bool InsertionIsTheKey(std::string_view inserted, std::string_view header,
                       std::string_view keyLine) {
  const std::string_view allowed[] = {"", header, keyLine};
  size_t first = inserted.find('\n');
  if (first == std::string_view::npos) {
    for (std::string_view line : allowed) {
      std::string withCr = std::string(line) + "\r";
      if (line.find(inserted) != std::string_view::npos ||
          withCr.find(inserted) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  auto endsSome = [&](std::string_view piece) {
    for (std::string_view line : allowed) {
      std::string withCr = std::string(line) + "\r";
      if (line.ends_with(piece) || std::string_view(withCr).ends_with(piece)) return true;
    }
    return false;
  };
  auto startsSome = [&](std::string_view piece) {
    for (std::string_view line : allowed) {
      if (line.starts_with(piece)) return true;
    }
    return false;
  };
  if (!endsSome(inserted.substr(0, first))) return false;
  size_t last = inserted.rfind('\n');
  if (!startsSome(inserted.substr(last + 1))) return false;
  for (size_t pos = first + 1; pos <= last;) {
    size_t next = inserted.find('\n', pos);
    std::string_view line = inserted.substr(pos, next - pos);
    bool ok = false;
    for (std::string_view candidate : allowed) ok = ok || IsLineOf(line, candidate);
    if (!ok) return false;
    pos = next + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view lengths = fuzz::Take(input, 3);
  if (lengths.size() < 3) return 0;
  std::string section = Name(fuzz::Take(input, static_cast<unsigned char>(lengths[0]) % 8));
  std::string key = Name(fuzz::Take(input, static_cast<unsigned char>(lengths[1]) % 8));
  std::string value = Value(fuzz::Take(input, static_cast<unsigned char>(lengths[2]) % 64));
  const std::string before(input);

  static const std::filesystem::path file = fuzz::ScratchFile("Taviro.ini");
  fuzz::WriteBytes(file, before);
  Profile profile(file);
  profile.GetInt(section, key, -1);
  profile.GetString(section, key, "default", 1 + before.size() % 300);
  profile.GetString("TIMES", "Buzzer", "", 16);

  if (!profile.WriteString(section, key, value)) std::abort();
  if (profile.GetString(section, key, "", value.size() + 1) != value) std::abort();

  // One contiguous change: no line break removed, nothing foreign added.
  const std::string after = fuzz::ReadBytes(file);
  size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) {
    ++prefix;
  }
  size_t suffix = 0;
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  std::string_view removed =
      std::string_view(before).substr(prefix, before.size() - prefix - suffix);
  std::string_view inserted =
      std::string_view(after).substr(prefix, after.size() - prefix - suffix);
  if (removed.find('\n') != std::string_view::npos) std::abort();
  if (!InsertionIsTheKey(inserted, "[" + section + "]", key + "=" + value)) std::abort();
  return 0;
}
