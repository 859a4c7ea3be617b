/*
 * Reads and rewrites single values in key=value text files that already exist. ReadValue and
 * WriteValue load the whole file, let FindKey locate the value's byte range, then copy that range
 * out or write over it. Both hold g_fileMutex for the whole call, so a read in this process does
 * not meet a half-done rewrite. ReadIntValue takes the lock only through ReadValue.
 */
#include "core/KeyValueFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "platform/FileIo.h"
#include "platform/Profile.h"

namespace taviro {

namespace {

std::mutex g_fileMutex;

// Where a key's value sits: bytes [valueBegin, lineEnd); valueBegin is npos
// when the key's line has no "=".
struct Place {
  size_t valueBegin = std::string::npos;
  size_t lineEnd = 0;
};

std::optional<Place> FindKey(std::string_view text, std::string_view key) {
  // An empty key would match at offset 0 and hand back the first value in the file.
  if (key.empty()) return std::nullopt;
  size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  size_t afterKey = at + key.size();
  Place place;
  place.lineEnd = text.find_first_of(";\r\n", afterKey);
  if (place.lineEnd == std::string_view::npos) place.lineEnd = text.size();
  size_t equals = text.find('=', afterKey);
  // An equals sign beyond lineEnd belongs to a comment or a later line and is ignored.
  if (equals != std::string_view::npos && equals < place.lineEnd) place.valueBegin = equals + 1;
  return place;
}

bool Exists(const std::filesystem::path& file) {
  struct stat st {};
  // Only ENOENT counts as missing; with another stat error the callers go on to open, whose
  // failure they handle separately.
  return ::stat(file.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

bool ReadValue(std::string_view key, const std::filesystem::path& file, std::string& value) {
  std::lock_guard lock(g_fileMutex);
  if (!Exists(file)) return false;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  std::string text;
  bool read = ReadAll(fd, text);
  ::close(fd);
  if (!read || text.empty()) return true;

  std::optional<Place> place = FindKey(text, key);
  if (!place || place->valueBegin == std::string::npos) {
    value.clear();
  } else {
    value = text.substr(place->valueBegin, place->lineEnd - place->valueBegin);
  }
  return true;
}

int32_t ReadIntValue(std::string_view key, const std::filesystem::path& file) {
  std::string value;
  // The result is not needed: a file that is absent or unreadable leaves value empty, which gives
  // 0.
  ReadValue(key, file, value);
  return LeadingDecimal(std::string_view(value).substr(0, 16));
}

int32_t WriteValue(std::string_view key, std::string_view value,
                   const std::filesystem::path& file) {
  std::lock_guard lock(g_fileMutex);
  if (!Exists(file)) return KEYVALUE_NO_FILE;
  int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return KEYVALUE_OPEN_FAILED;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return KEYVALUE_READ_FAILED;
  if (st.st_size < 1) return KEYVALUE_EMPTY_FILE;
  std::string text;
  if (!ReadAll(fd, text)) return KEYVALUE_READ_FAILED;
  std::optional<Place> place = FindKey(text, key);
  if (!place) return KEYVALUE_NO_KEY;
  if (place->valueBegin == std::string::npos) return KEYVALUE_NO_EQUALS;

  // Everything from the old value on is rewritten; the bytes before it stay.
  std::string tail(value);
  if (place->lineEnd < text.size() && text[place->lineEnd] == ';') tail += "\t\t";
  tail.append(text, place->lineEnd, std::string::npos);
  off_t offset = static_cast<off_t>(place->valueBegin);
  // The write goes before the cut, which drops what a shorter value leaves over. Setting 8 in
  // "size=10;mm" writes "8", two tabs and ";mm" at offset 5, and the file ends at 5 + 6 = 11
  // bytes.
  if (!WriteAllAt(fd, tail, offset)) return KEYVALUE_WRITE_FAILED;
  if (::ftruncate(fd, offset + static_cast<off_t>(tail.size())) != 0) {
    return KEYVALUE_WRITE_FAILED;
  }
  return KEYVALUE_WRITTEN;
}

void TrimText(std::string& text) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  size_t begin = 0;
  while (begin < text.size() && blank(text[begin])) ++begin;
  size_t end = text.size();
  while (end > begin && blank(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
}

}  // namespace taviro
