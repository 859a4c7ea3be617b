/*
 * Turns the text of a settings file into typed values and back. LoadSettings fills a caller's
 * Settings from a Profile, passing times through TimesKeptValue and port strings through
 * ParsePortSettings, while the Read functions fetch single values and keep nothing. TIMES_KEYS
 * drives both the loader and the defaults, so a new time needs its entry there and its slot in the
 * enum.
 */
#include "config/Settings.h"

#include <cstdio>

#include "platform/Trace.h"

namespace taviro {

namespace {

// Strict ascent rules out duplicates: 21 different indexes below 22, none of them TIMES_SPARE,
// leave every other slot with exactly one key.
constexpr bool TimesKeysInBlockOrder() {
  size_t previous = 0;
  for (size_t i = 0; i < TIMES_KEYS.size(); ++i) {
    size_t index = TIMES_KEYS[i].index;
    // The first index may be 0, equal to the initial previous, hence the i > 0 test.
    if (index == TIMES_SPARE || index >= TIMES_COUNT || (i > 0 && index <= previous)) return false;
    previous = index;
  }
  return true;
}
static_assert(TIMES_COUNT == 22 && TimesKeysInBlockOrder());

// Narrowing keeps the low bits: 256 for the port stores 0, and -1 for the baud rate stores
// 4294967295.
void StoreField(PortSettings& record, int index, int32_t value) {
  switch (index) {
    case 0:
      record.port = static_cast<uint8_t>(value);
      break;
    case 1:
      record.baudRate = static_cast<uint32_t>(value);
      break;
    case 2:
      record.dataBits = static_cast<uint8_t>(value);
      break;
    case 3:
      record.stopBits = static_cast<uint8_t>(value);
      break;
    case 4:
      record.parity = static_cast<uint8_t>(value);
      break;
    case 5:
      record.dtrControl = static_cast<uint32_t>(value);
      break;
    case 6:
      record.rtsControl = static_cast<uint32_t>(value);
      break;
    default:
      break;  // extra fields are dropped
  }
}

}  // namespace

void ParsePortSettings(std::string_view text, PortSettings& record) {
  // The string ends at its first terminator, as a C string would.
  text = text.substr(0, text.find('\0'));
  // Runs at least once, so an empty text still sets the port to 0; "3|19200" sets two fields and
  // keeps the other five.
  for (int index = 0;; ++index) {
    size_t bar = text.find('|');
    StoreField(record, index, LeadingDecimal(text.substr(0, bar)));
    if (bar == std::string_view::npos) break;
    text.remove_prefix(bar + 1);
  }
}

std::string FormatPortSettings(const PortSettings& record) {
  // Longest result: four bytes of 3 digits, three signed values of 11 characters, six bars and the
  // terminator, 52 in all.
  char text[96];
  std::snprintf(text, sizeof text, "%d|%d|%d|%d|%d|%d|%d", record.port,
                static_cast<int32_t>(record.baudRate), record.dataBits, record.stopBits,
                record.parity, static_cast<int32_t>(record.dtrControl),
                static_cast<int32_t>(record.rtsControl));
  return text;
}

int32_t TimesDefault(TimesIndex index) {
  for (const TimesKey& entry : TIMES_KEYS) {
    if (entry.index == index) return entry.defaultValue;
  }
  return 0;
}

int32_t TimesKeptValue(TimesIndex index, int32_t value) {
  return value >= 1 ? value : TimesDefault(index);
}

std::array<int32_t, TIMES_COUNT> DefaultTimes() {
  std::array<int32_t, TIMES_COUNT> times{};
  for (const TimesKey& entry : TIMES_KEYS) times[entry.index] = entry.defaultValue;
  return times;
}

void LoadSettings(const Profile& profile, Settings& settings) {
  for (const TimesKey& entry : TIMES_KEYS) {
    // 0 stands for a missing key, which TimesKeptValue then replaces; the trace shows that raw 0,
    // not the default.
    int32_t value = profile.GetInt(SECTION_TIMES, entry.key, 0);
    Trace("==== ini(%s) : %d ====\r\n", entry.key, value);
    settings.times[entry.index] = TimesKeptValue(entry.index, value);
  }

  settings.options = static_cast<uint32_t>(
      profile.GetInt(SECTION_CONFIGURATION, KEY_INTERFACE, DEFAULT_INTERFACE));

  // Parsed in place: a stored string with too few fields keeps what settings held there, not the
  // fields of the default string.
  ParsePortSettings(
      profile.GetString(SECTION_CONFIGURATION, KEY_PGMPORT, DEFAULT_PGMPORT, BUFFER_PORT_SETTINGS),
      settings.pgmPort);
  ParsePortSettings(profile.GetString(SECTION_CONFIGURATION, KEY_LABELPORT, DEFAULT_LABELPORT,
                                      BUFFER_PORT_SETTINGS),
                    settings.labelPort);

  settings.together = profile.GetInt(SECTION_REMOTELIB, KEY_TOGETHER, DEFAULT_TOGETHER);
  Trace("==== ini(MixRemoteSerial) : %d ====\r\n", settings.together);

  settings.tubeLength = static_cast<uint32_t>(profile.GetInt(
      SECTION_CONFIGURATION, KEY_TUBE_LENGTH, static_cast<int32_t>(DEFAULT_TUBE_LENGTH)));
}

std::string ReadRemotePort(const Profile& profile) {
  return profile.GetString(SECTION_REMOTELIB, KEY_PORT, DEFAULT_PORT, BUFFER_REMOTELIB);
}

std::string ReadRemoteAddress(const Profile& profile) {
  return profile.GetString(SECTION_REMOTELIB, KEY_ADDRESS, DEFAULT_ADDRESS, BUFFER_REMOTELIB);
}

// Bypasses TimesKeptValue, so a stored 0 stays 0, while a missing key gives 100.
int32_t ReadProcessInterval(const Profile& profile) {
  return profile.GetInt(SECTION_TIMES, KEY_PROCESS_INTERVAL, DEFAULT_PROCESS_INTERVAL);
}

std::string ReadHandlerName(const Profile& profile) {
  return profile.GetString(SECTION_CONFIGURATION, KEY_HANDLER, DEFAULT_HANDLER, BUFFER_HANDLER);
}

int32_t ReadVoiceEnable(const Profile& profile) {
  return profile.GetInt(SECTION_VOICE, KEY_ENABLE_ID, DEFAULT_ENABLE_ID);
}

std::string ReadAdministratorId(const Profile& profile) {
  return profile.GetString(SECTION_ADMINISTRATOR, KEY_ADMIN_ID, DEFAULT_ADMIN_ID,
                           BUFFER_ADMINISTRATOR);
}

std::string ReadAdministratorPassword(const Profile& profile) {
  return profile.GetString(SECTION_ADMINISTRATOR, KEY_ADMIN_PASSWORD, DEFAULT_ADMIN_PASSWORD,
                           BUFFER_ADMINISTRATOR);
}

}  // namespace taviro
