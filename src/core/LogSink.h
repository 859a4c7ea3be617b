#pragma once
// Where log lines go. Every text carries its own line end ("\r\n") when the
// caller wants one; sinks write it unchanged.

#include <cstdint>
#include <string_view>

namespace taviro {

// Log levels; each has a fixed colour in the console log.
enum : int32_t {
  LOG_ALARM = 1,     // alarms, underlined red
  LOG_FAILURE = 2,   // failures and warnings
  LOG_INFO = 3,      // information
  LOG_LINK = 4,      // Pg4uw link and serial port errors
  LOG_DATABASE = 5,  // database diagnostics
  LOG_SUCCESS = 6,   // success notes
};

class ILogSink {
 public:
  virtual ~ILogSink() = default;
  // Any thread.
  virtual void Log(std::string_view text, int32_t level) = 0;

  // Shorthands for the three levels most lines use.
  void LogInfo(std::string_view text) { Log(text, LOG_INFO); }
  void LogFailure(std::string_view text) { Log(text, LOG_FAILURE); }
  void LogAlarm(std::string_view text) { Log(text, LOG_ALARM); }
};

}  // namespace taviro
