/*
 * Builds the dated path for a prefix and appends one entry to that file, creating the data folder
 * first when it is missing.
 */
#include "core/DataLog.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "platform/FileIo.h"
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
  // A folder that already exists is no error; when the folder cannot be created, the append below
  // fails like any other write.
  std::filesystem::create_directories(folder, ec);

  std::filesystem::path file = DataLogFile(folder, prefix, Clock::Today());
  std::string entry(text);
  entry += "\r\n";
  AppendToFile(file, entry);  // an entry that cannot be written is lost silently
}

}  // namespace taviro
