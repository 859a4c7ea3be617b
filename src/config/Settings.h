#pragma once
// Taviro.ini: every section and key of the settings file, the settings the
// console holds in memory, and the start-up loader.
//
// The file lives in Paths::SettingsFile(). Every reader and writer opens it by
// that one path through a Profile, so all parts of the console see one file.
// The loader runs once on the console thread at start-up; afterwards the setup
// pages edit the in-memory Settings in place and write single keys on Save.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Profile.h"

namespace taviro {

// ---------------------------------------------------------------------------
// Serial port settings

// The settings of one serial port, in the order of the port settings string.
struct PortSettings {
  uint8_t port = 0;         // COM port number; 0 = no port
  uint32_t baudRate = 0;    // bits per second
  uint8_t dataBits = 0;     // data bits per character
  uint8_t stopBits = 0;     // 0 one, 1 one and a half, 2 two stop bits
  uint8_t parity = 0;       // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint32_t dtrControl = 0;  // DTR line mode code (serial port worker)
  uint32_t rtsControl = 0;  // RTS line mode code (serial port worker)
  bool operator==(const PortSettings&) const = default;
};

// Splits "port|baud|data|stop|parity|dtr|rts" into `record`. Each field is a
// decimal number (leading blanks skipped, optional sign, digits up to the
// first other character, none gives 0) narrowed to its field's width. Fields
// beyond the seventh are dropped; a text with fewer fields leaves the
// remaining fields of `record` as they were. Any input is accepted.
void ParsePortSettings(std::string_view text, PortSettings& record);

// The seven fields formatted with "%d|%d|%d|%d|%d|%d|%d".
std::string FormatPortSettings(const PortSettings& record);

// ---------------------------------------------------------------------------
// Sections and keys

inline constexpr char SECTION_TIMES[] = "TIMES";
inline constexpr char SECTION_CONFIGURATION[] = "CONFIGURATION";
inline constexpr char SECTION_REMOTELIB[] = "REMOTELIB";
inline constexpr char SECTION_VOICE[] = "VOICE";
inline constexpr char SECTION_ADMINISTRATOR[] = "Administrator";

// [CONFIGURATION]
inline constexpr char KEY_INTERFACE[] = "INTERFACE";      // option word, INTERFACE_* bits
inline constexpr char KEY_PGMPORT[] = "PGMPORT";          // programmer port settings string
inline constexpr char KEY_LABELPORT[] = "LABELPORT";      // label printer port settings string
inline constexpr char KEY_TUBE_LENGTH[] = "TUBE LENGTH";  // devices per output tube
inline constexpr char KEY_HANDLER[] = "HANDLER";          // handler name
// [REMOTELIB]
inline constexpr char KEY_TOGETHER[] = "TOGETHER";  // 1: "Remote && Serial" chosen
inline constexpr char KEY_PORT[] = "PORT";          // Pg4uw link port: service name or number
inline constexpr char KEY_ADDRESS[] = "ADDRESS";    // Pg4uw link address
// [TIMES], read by the Pg4uw link only; not part of the times block.
inline constexpr char KEY_PROCESS_INTERVAL[] = "ProcessInterval";  // ms
// [VOICE]
inline constexpr char KEY_ENABLE_ID[] = "EnableID";  // announcement enable bits
// [Administrator]
inline constexpr char KEY_ADMIN_ID[] = "ID";
inline constexpr char KEY_ADMIN_PASSWORD[] = "Password";

inline constexpr int32_t DEFAULT_INTERFACE = 0;
inline constexpr char DEFAULT_PGMPORT[] = "0|9600|8|0|0|0|0";    // port 0: Pg4uw link
inline constexpr char DEFAULT_LABELPORT[] = "1|9600|8|0|0|0|0";  // COM1, 9600 8N1
inline constexpr uint32_t DEFAULT_TUBE_LENGTH = 41;
inline constexpr char DEFAULT_HANDLER[] = "QuorinDesk";
inline constexpr int32_t DEFAULT_TOGETHER = 0;
inline constexpr char DEFAULT_PORT[] = "telnet";
inline constexpr char DEFAULT_ADDRESS[] = "localhost";
inline constexpr int32_t DEFAULT_PROCESS_INTERVAL = 100;  // ms
inline constexpr int32_t DEFAULT_ENABLE_ID = 0;
inline constexpr char DEFAULT_ADMIN_ID[] = "Admin";
inline constexpr char DEFAULT_ADMIN_PASSWORD[] = "";  // none: no administrator login

// Read buffers, terminator included: a value is cut to one character less.
inline constexpr size_t BUFFER_PORT_SETTINGS = 50;  // PGMPORT, LABELPORT
inline constexpr size_t BUFFER_REMOTELIB = 100;     // PORT, ADDRESS
inline constexpr size_t BUFFER_HANDLER = 260;
inline constexpr size_t BUFFER_ADMINISTRATOR = 12;  // ID, Password
// The General page writes PORT and ADDRESS cut to this many characters.
inline constexpr size_t REMOTELIB_WRITE_LIMIT = 29;

// ---------------------------------------------------------------------------
// Option word (INTERFACE). Bits 0..11 and 22..31 carry no meaning and are
// written back as they were read.

enum : uint32_t {
  INTERFACE_ALARM_QUEUE = 0x1000,     // "Alarm &queuess.": stored and shown only
  INTERFACE_SKIP_PROGRAM = 0x2000,    // devices are not programmed; programming is simulated
  INTERFACE_UNCHECK_EGRESS = 0x4000,  // the outlet does not check the egress sensor
  INTERFACE_EXEC_PG4UW = 0x8000,      // start Pg4uw at start-up
  INTERFACE_VOICE = 0x10000,          // alarms are announced
  INTERFACE_LABELING = 0x20000,       // labels are printed and pasted
  INTERFACE_VIBRATOR = 0x40000,       // the vibrator runs while the stopper is pulled
  INTERFACE_PILOT = 0x80000,          // Start with an empty queue offers pilot mode
  INTERFACE_SKIP_BLOWER = 0x100000,   // the outlet skips the blower
  INTERFACE_BUZZER_CHECK = 0x200000,  // Start while the alarm buzzer sounds only silences it
  INTERFACE_OPTIONS = 0x3FF000,       // the ten option bits above
};

// ---------------------------------------------------------------------------
// Times block

// Index into Settings::times. Counts are plain numbers, times are ms unless
// noted.
enum TimesIndex : size_t {
  TIMES_BUZZER = 0,        // beeps when an alarm stops the machine
  TIMES_REPEAT,            // retries of a supply or outlet step
  TIMES_PGM_TIMEOUT,       // seconds a device may be programmed before it times out
  TIMES_PROGRAM_DEFECT,    // consecutive failures before the defect alarm
  TIMES_PROGRAM_SIMULATE,  // simulated programming, quarter seconds (250 ms display ticks)
  TIMES_HOLDER_WORK,
  TIMES_DROPPER_WORK,
  TIMES_STOPPER_WORK,
  TIMES_SLIDER_WORK,
  TIMES_GRIPPER_WORK,
  TIMES_CYLINDER_WORK,
  TIMES_SPARE,          // no key: 0 here, 1500 in the machine worker's copy
  TIMES_TRANSFER_WORK,  // per tube step
  TIMES_LABELING_WORK,
  TIMES_PASTER_WORK,
  TIMES_BLOWER_WORK,
  TIMES_SLIDER_WAIT,
  TIMES_VACCUM_WAIT,
  TIMES_CYLINDER_WAIT,  // loaded, shown and saved; no machine step uses it
  TIMES_PASTER_WAIT,
  TIMES_CAPTURE_WAIT,
  TIMES_OVERFLOW_WAIT,
  TIMES_COUNT  // 22
};

inline constexpr int32_t TIMES_SPARE_MACHINE_VALUE = 1500;
// The Times page shows and takes ProgramSimulate in whole seconds.
inline constexpr int32_t TIMES_SIMULATE_TICKS_PER_SECOND = 4;

struct TimesKey {
  const char* key;  // in section TIMES
  TimesIndex index;
  int32_t defaultValue;
};

// The 21 keys of the times block in file and page order.
inline constexpr size_t TIMES_KEY_COUNT = 21;
inline constexpr std::array<TimesKey, TIMES_KEY_COUNT> TIMES_KEYS = {{
    {"Buzzer", TIMES_BUZZER, 3},
    {"Repeat", TIMES_REPEAT, 3},
    {"PGM timeout", TIMES_PGM_TIMEOUT, 20},
    {"ProgramDefect", TIMES_PROGRAM_DEFECT, 5},
    {"ProgramSimulate", TIMES_PROGRAM_SIMULATE, 4},
    {"HolderWork", TIMES_HOLDER_WORK, 500},
    {"DropperWork", TIMES_DROPPER_WORK, 800},
    {"StopperWork", TIMES_STOPPER_WORK, 250},
    {"SliderWork", TIMES_SLIDER_WORK, 300},
    {"GripperWork", TIMES_GRIPPER_WORK, 350},
    {"CylinderWork", TIMES_CYLINDER_WORK, 300},
    {"TransferWork", TIMES_TRANSFER_WORK, 800},
    {"LabelingWork", TIMES_LABELING_WORK, 1300},
    {"PasterWork", TIMES_PASTER_WORK, 750},
    {"BlowerWork", TIMES_BLOWER_WORK, 300},
    {"SliderWait", TIMES_SLIDER_WAIT, 600},
    {"VaccumWait", TIMES_VACCUM_WAIT, 450},
    {"CylinderWait", TIMES_CYLINDER_WAIT, 500},
    {"PasterWait", TIMES_PASTER_WAIT, 400},
    {"CaptureWait", TIMES_CAPTURE_WAIT, 700},
    {"OverflowWait", TIMES_OVERFLOW_WAIT, 1000},
}};

// The key's default; 0 for TIMES_SPARE.
int32_t TimesDefault(TimesIndex index);
// What the times block holds for a stored or typed value: the value itself
// when it is 1 or more, otherwise the key's default. The loader and the Times
// page both apply it, so a stored 0 and a missing key behave alike.
int32_t TimesKeptValue(TimesIndex index, int32_t value);
// The block with every key's default (TIMES_SPARE 0): what an empty file loads.
std::array<int32_t, TIMES_COUNT> DefaultTimes();

// ---------------------------------------------------------------------------
// Settings held in memory

struct Settings {
  std::array<int32_t, TIMES_COUNT> times{};  // TimesIndex order
  uint32_t options = 0;                      // option word, INTERFACE_* bits
  PortSettings pgmPort;                      // port 0: programmers through Pg4uw
  PortSettings labelPort;
  int32_t together = 0;                       // 0 or 1, REMOTELIB TOGETHER
  uint32_t tubeLength = DEFAULT_TUBE_LENGTH;  // as read; the tube table applies 1..199
  int32_t selectedOperation = 5;  // Pg4uw operation: 4 Verify, 5 Program, 6 Erase; not stored
};

// Reads the start-up keys into `settings` (times, option word, both port
// settings, together flag, tube length) and writes the two debug trace lines.
// The selected operation is left as it is. Never fails: a missing file,
// section or key gives its default.
void LoadSettings(const Profile& profile, Settings& settings);

// ---------------------------------------------------------------------------
// Readers outside the loader; each reads the file when it needs the value.

std::string ReadRemotePort(const Profile& profile);     // REMOTELIB PORT
std::string ReadRemoteAddress(const Profile& profile);  // REMOTELIB ADDRESS
// TIMES ProcessInterval, ms, as stored: a value below 1 means "no status poll".
int32_t ReadProcessInterval(const Profile& profile);
std::string ReadHandlerName(const Profile& profile);  // CONFIGURATION HANDLER
int32_t ReadVoiceEnable(const Profile& profile);      // VOICE EnableID
std::string ReadAdministratorId(const Profile& profile);
// Empty when missing: the administrator ID then logs nobody in.
std::string ReadAdministratorPassword(const Profile& profile);

}  // namespace taviro
