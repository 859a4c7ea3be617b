#pragma once
// Small key=value text files of the program directory (label.ini, map.ini).
// Lines read "key=value", optionally followed by ";" and a comment. A key is
// found by a plain substring search over the whole file, not anchored to a
// line start, and the first occurrence wins: "size" must therefore stand
// before "fsize" in a file that holds both. A value runs from the first "="
// after the key to the line end: the first ";", CR, LF or the end of the file.
// Blanks around a value are kept; callers trim with TrimText.
//
// Called from the console thread; calls are serialised within the process.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace taviro {

// WriteValue results.
enum : int32_t {
  KEYVALUE_WRITTEN = 0,       // value rewritten
  KEYVALUE_NO_FILE = 1,       // file does not exist
  KEYVALUE_NO_EQUALS = 2,     // key found but no "=" after it on its line
  KEYVALUE_NO_KEY = 3,        // key not found (it is never added)
  KEYVALUE_READ_FAILED = 4,   // reading the file failed
  KEYVALUE_EMPTY_FILE = 5,    // file empty
  KEYVALUE_OPEN_FAILED = 6,   // opening the file failed
  KEYVALUE_WRITE_FAILED = 7,  // writing the file failed (disk full, I/O error)
};

// false: the file does not exist; `value` is untouched.
// true: the file exists. `value` is the key's value, or empty when the key is
// missing or has no "=" on its line; an empty file or one that cannot be
// opened or read leaves `value` as it was.
bool ReadValue(std::string_view key, const std::filesystem::path& file, std::string& value);

// The leading decimal number of the key's value (leading blanks skipped,
// optional sign), looking at its first 16 characters only; 0 when the value
// is empty, the key missing or the file absent.
int32_t ReadIntValue(std::string_view key, const std::filesystem::path& file);

// Replaces the key's value in place and returns a KEYVALUE_* code. When the
// old value was followed by a ";" comment, two tabs separate the new value
// from it. Every byte outside the old value stays; the file ends where the
// rewritten text ends.
int32_t WriteValue(std::string_view key, std::string_view value, const std::filesystem::path& file);

// Removes every character of code 32 and below from both ends of `text`.
void TrimText(std::string& text);

}  // namespace taviro
