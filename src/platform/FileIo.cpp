/*
 * Moves whole texts through calls that may each transfer only a part, repeating those interrupted
 * by a signal. Another failure ends the transfer with false, and the bytes moved until then stay
 * where they are.
 */
#include "platform/FileIo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace taviro {

bool ReadAll(int fd, std::string& text) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& file, bool* missing) {
  if (missing != nullptr) *missing = false;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only ENOENT counts as missing; a file barred by its permissions leaves the flag false.
    if (missing != nullptr) *missing = errno == ENOENT;
    return std::nullopt;
  }
  std::string text;
  const bool read = ReadAll(fd, text);
  ::close(fd);
  if (!read) return std::nullopt;
  return text;
}

namespace {
template <typename WriteFn>
bool WriteLoop(std::string_view text, WriteFn write) {
  while (!text.empty()) {
    const ssize_t n = write(text);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 also fails, since repeating it might never end.
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}
}  // namespace

bool WriteAll(int fd, std::string_view text) {
  return WriteLoop(text,
                   [fd](std::string_view rest) { return ::write(fd, rest.data(), rest.size()); });
}

bool WriteAllAt(int fd, std::string_view text, off_t offset) {
  return WriteLoop(text, [fd, &offset](std::string_view rest) {
    const ssize_t n = ::pwrite(fd, rest.data(), rest.size(), offset);
    // Each part moves the offset: 100 bytes at 50 with 60 written go on with 40 at 110.
    if (n > 0) offset += n;
    return n;
  });
}

bool AppendToFile(const std::filesystem::path& file, std::string_view text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, text);
  // Closed even after a failed write, and its own result counts because close can report a late
  // write error.
  const bool closed = ::close(fd) == 0;
  return written && closed;
}

}  // namespace taviro
