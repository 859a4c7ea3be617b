#pragma once
// The programming part of the main view: the socket state, starting and
// supervising the programming of each device, the results and their
// counters, the defect alarms, simulated programming (pilot and skip-program
// modes), the Pg4uw link's events and the project choice.
//
// Threads: everything runs on the console thread (window timers, Pg4uw
// events, DISPLAY_TIMER ticks), except SetSocketState and GetSocketState,
// which the supply and outlet workers call through the machine worker from
// their own threads. The socket state and the console state are single
// atomic words.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/Settings.h"
#include "core/LogSink.h"
#include "core/MachineConsole.h"
#include "platform/UiLoop.h"
#include "programming/Remotelib.h"

namespace taviro {

// Console state word of the main view: bits.
enum : uint32_t {
  VIEWSTATE_PROJECT = 0x100,      // Pg4uw reported a project load
  VIEWSTATE_PROGRAMMING = 0x200,  // programming requested or Pg4uw busy, no result yet
  VIEWSTATE_COUNTED = 0x400,      // a programming result was counted since start-up
  VIEWSTATE_REMOTE = 0x1000,      // the programmers are driven through Pg4uw
};

// Window timer of the main view: no Pg4uw event for this long after a run
// command sends it again.
inline constexpr uint32_t REMOTEINTERVAL_TIMER = 4;
inline constexpr uint32_t REMOTEINTERVAL_MS = 1000;

// Alarm codes raised here.
enum : uint32_t {
  ALARM_TIMEOUT_DEFECT = 16,   // "ProgramDefect" time-outs in a row
  ALARM_SOCKET_DEFECT = 18,    // "ProgramDefect" failed devices in a row
  ALARM_REMOTE_INTERVAL = 23,  // Pg4uw silent after repeated run commands
};

// The machine worker as the socket sees it (CLiner in the console).
class IProgrammingMachine {
 public:
  virtual ~IProgrammingMachine() = default;
  virtual uint32_t GetStatus() const = 0;     // STATUS_* word; any thread
  virtual void AlarmStop(uint32_t code) = 0;  // any thread
  virtual void PulseResult() = 0;             // wakes the outlet: the result is final
};

// The main form's fields and buttons the programming part fills.
class IProgrammingDisplay {
 public:
  virtual ~IProgrammingDisplay() = default;
  // Socket picture of the lowest set SOCKET_* bit; any thread.
  virtual void ShowSocketPicture(uint32_t socketBit) = 0;
  // Console thread from here on.
  virtual void ShowPassCount(uint32_t count) = 0;        // field 1801
  virtual void ShowFailCount(uint32_t count) = 0;        // field 1802
  virtual void ShowTarget(uint32_t count) = 0;           // field 1805
  virtual void ShowProject(std::string_view name) = 0;   // field 1806, white
  virtual void ShowDevice(std::string_view device) = 0;  // field 1807, white
  virtual void ShowChecksum(std::string_view text) = 0;  // field 1808, white
  virtual void SetTubeLength(uint32_t length) = 0;
  virtual void FlashReadyLed(uint32_t ms) = 0;  // LED 1811
  // The target count reached 0: release Tube End if pressed, press Cycle End
  // and issue the Cycle End command.
  virtual void EndCycleByTarget() = 0;
};

// Pass, fail and target counts: part of the work-report record.
struct WorkCounts {
  uint32_t pass = 0;
  uint32_t fail = 0;
  uint32_t target = 0;  // devices still to pass; 0 = no target
};

// The loaded project as the view keeps it.
struct LoadedProject {
  std::string name;
  std::string deviceName;  // key "Name" of section "FIRST" of the project file
  std::string checksum;    // as Pg4uw reported it
  std::string path;
  std::string fileName;  // the part of the path after the last separator
};

// The work report of the loaded project (records side). Console thread.
class IWorkReport {
 public:
  virtual ~IWorkReport() = default;
  // Finds or creates today's row of the project; takes its counts over.
  virtual bool BeginWorkReport(const LoadedProject& project, WorkCounts& counts) = 0;
  virtual void SaveWorkReport(const LoadedProject& project, const WorkCounts& counts) = 0;
  virtual int RecordDay() const = 0;  // day of the month of the current row; 0 = none
};

// Serial command link (programmer on a serial port), as far as the socket
// starts it.
class ISerialProgramming {
 public:
  virtual ~ISerialProgramming() = default;
  // Clears the link's retry count and sends the program command.
  virtual void SendProgramCommand() = 0;
};

struct ProgrammingServices {
  UiLoop& ui;
  ILogSink& log;
  IProgrammingMachine& machine;
  IProgrammingDisplay& display;
  const Settings& settings;       // the view's settings in memory, edited in place
  IWorkReport* report = nullptr;  // none: nothing is recorded
  std::function<int64_t()> now;   // clock in ms; empty: Clock::NowMs
  uint32_t remoteIntervalMs = REMOTEINTERVAL_MS;
};

class CProgrammingView final : public IRemoteEvents {
 public:
  explicit CProgrammingView(ProgrammingServices services);
  ~CProgrammingView() override;  // stops the remote timer
  CProgrammingView(const CProgrammingView&) = delete;
  CProgrammingView& operator=(const CProgrammingView&) = delete;

  // --- programmer link --------------------------------------------------------
  // Opens the Pg4uw link (replacing any link): port, address and poll
  // interval from the settings file; remote mode on, project to be loaded
  // again. An unusable link (library missing) still means remote mode.
  void OpenRemoteLink(std::unique_ptr<CRemotelib> link, const Profile& profile,
                      std::function<void()> progressRepaint);
  // The serial command link is used instead: remote mode off.
  void UseSerialLink(ISerialProgramming* serial);
  CRemotelib* Remote() { return remote_.get(); }
  // Menu Pg4uw > Connect: starts the program of REMOTELIB PROGRAM as a remote
  // client; remote mode only.
  void ConnectPg4uw(const Profile& profile);
  // Start-up with the "Exec pg4uw" option: in remote mode as Connect; with the
  // serial link the program is started without arguments unless its instance
  // semaphore shows it running.
  void StartPg4uwAtStartup(const Profile& profile);

  // --- socket -----------------------------------------------------------------
  void SetSocketState(uint32_t state);  // any thread
  uint32_t GetSocketState() const { return socketState_.load(); }
  bool StartProgramming();
  void SuperviseSocket();               // every DISPLAY_TIMER tick while the machine is active
  void ProgramResult(uint32_t result);  // 1 pass, 2 fail, 0x20 time-out
  void CountDownTarget();
  void OnRemoteIntervalTimer();  // REMOTEINTERVAL_TIMER expiry

  // --- Pg4uw events and the project choice -----------------------------------
  void OnRemoteEvent(uint32_t code, std::string_view text) override;
  void OnProjectSelected(const std::string& name, const std::string& path, uint32_t tubeLength);

  uint32_t ConsoleState() const { return consoleState_.load(); }
  void SetConsoleState(uint32_t bits, bool on);
  WorkCounts& Counts() { return counts_; }
  const LoadedProject& Project() const { return project_; }
  bool RemoteTimerRunning() const { return remoteTimerRunning_; }
  bool ProgrammerBusy() const { return programmerBusy_; }

 private:
  int64_t Now() const;
  void Log(int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void StartRemoteTimer();
  void StopRemoteTimer();
  int32_t Time(TimesIndex index) const { return services_.settings.times[index]; }
  bool Simulating() const;

  ProgrammingServices services_;
  std::unique_ptr<CRemotelib> remote_;
  ISerialProgramming* serial_ = nullptr;

  std::atomic<uint32_t> socketState_{SOCKET_EMPTY};
  std::atomic<uint32_t> consoleState_{0};
  std::atomic<int64_t> programmingStart_{0};  // ms; read by SetSocketState on worker threads
  int32_t simulationCount_ = 0;               // DISPLAY_TIMER ticks left
  uint32_t socketDefects_ = 0;                // failed devices in a row, time-outs excluded
  uint32_t timeoutDefects_ = 0;               // time-outs in a row
  uint32_t remoteRetries_ = 0;                // run commands without a reply
  bool remoteTimerRunning_ = false;
  bool programmerBusy_ = false;
  WorkCounts counts_;
  LoadedProject project_;
};

}  // namespace taviro
