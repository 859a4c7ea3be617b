#pragma once
// Sectioned initialisation files ("[SECTION]" lines, "key=value" lines) with
// the classic profile-service semantics:
//  - section and key names match without regard to letter case;
//  - blanks around names and values are ignored; "[" lines start sections;
//  - a number read takes the value's leading decimal number (optional minus
//    sign); a value without one reads as 0; a missing file, section or key and
//    an empty value give the caller's default;
//  - a write replaces the value in place, or appends the key at the end of its
//    section, or appends the section at the end of the file; the first write
//    creates the file; every other byte of the file stays as it was;
//  - nothing requires the file to exist; a read never changes the file;
//  - ";" lines are comments; lines before the first section, lines without
//    "=" and anything else unreadable are skipped; of two sections or two
//    keys of one name the first counts, for reads and writes alike;
//  - one pair of double quotes around a value is removed when read;
//  - a write keeps the file's line ends (CR LF or LF; LF for a new file),
//    replaces the file through a temporary file in its directory (a crash
//    leaves the old or the new file) and keeps its permission bits; a name
//    or value holding a line break is refused.
// Each call opens, reads (and writes) the file, so every reader sees the last
// write of any other. Safe to call from several threads.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace taviro {

class Profile {
 public:
  explicit Profile(std::filesystem::path file);
  const std::filesystem::path& File() const { return file_; }

  int32_t GetInt(std::string_view section, std::string_view key, int32_t defaultValue) const;
  // The value cut to bufferSize - 1 characters, as a caller's buffer of
  // bufferSize characters (terminator included) would hold it.
  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view defaultValue, size_t bufferSize = 4096) const;

  // false when the file cannot be written; the file is then unchanged.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  bool WriteInt(std::string_view section, std::string_view key, int32_t value);

 private:
  std::filesystem::path file_;
};

// The decimal reading of every settings reader (the C library's conversion):
// leading blanks skipped, an optional sign, the digits up to the first other
// character; no digits give 0. The number is taken as a 32-bit word (modulo
// 2^32), so an unsigned word stored as 4294967295 reads back as the same bits.
int32_t LeadingDecimal(std::string_view text);

}  // namespace taviro
