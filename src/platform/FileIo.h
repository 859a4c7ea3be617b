#pragma once
// Whole-file reads and complete writes on file descriptors, retried on EINTR
// and on short writes. The console's own text files all go through these.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace taviro {

// Appends everything readable from fd to text; false on a read error.
bool ReadAll(int fd, std::string& text);
// The whole file; nullopt when it cannot be opened or read (*missing tells
// whether it does not exist).
std::optional<std::string> ReadWholeFile(const std::filesystem::path& file,
                                         bool* missing = nullptr);
// Writes all of text (at offset for WriteAllAt); false when not every byte was written.
bool WriteAll(int fd, std::string_view text);
bool WriteAllAt(int fd, std::string_view text, off_t offset);
// Opens file for appending (created with mode 0644 when missing) and appends all
// of text; false when it cannot be opened or not every byte reached it.
bool AppendToFile(const std::filesystem::path& file, std::string_view text);

}  // namespace taviro
