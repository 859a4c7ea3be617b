#include "core/DataLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "platform/Paths.h"

namespace taviro {

std::filesystem::path DataLogFile(const std::filesystem::path& folder, std::string_view prefix,
                                  const LocalDate& date) {
  char day[32];
  std::snprintf(day, sizeof day, "-%d-%02d-%02d.txt", date.year, date.month, date.day);
  return folder / (std::string(prefix) + day);
}

void AppendDataLog(std::string_view prefix, std::string_view text) {
  std::filesystem::path folder = Paths::ProgramDir() / "data";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);

  std::filesystem::path file = DataLogFile(folder, prefix, Clock::Today());
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  std::string entry(text);
  entry += "\r\n";
  std::string_view rest = entry;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

}  // namespace taviro
