#pragma once
// CLiner, the machine worker: the one owner of the I/O cards. It keeps the
// input and output images, scans the inputs every millisecond on its own
// real-time thread (debounce, panel switches, drive alarm, input watches),
// offers one-shot timers, holds the machine's status word and mode, runs the
// machine (start, pause, emergency and alarm stops, end of run, initialising
// and homing), drives the tower lamps, the buzzer and the transfer carriage,
// supervises the tubes, and owns the supply, outlet and voice workers.
//
// Threads:
//  - console thread (the UiLoop's): Init, Takeoff, RefreshSettings, Start,
//    Emergency, InitMachine, the Reset menu operations, the window timers
//    (6 supervision, 12, 14, 16) and destruction;
//  - scan thread: the tick (ScanTick) and the RUN, EMER. and drive-alarm
//    handling; it writes the input image and fires input watches;
//  - supply and outlet threads: points, timers, watches, status, alarms,
//    tubes and the socket state;
//  - any thread: the point operations, status/mode, AlarmStop, QueueAlarm,
//    SetLamp, SetBuzzer, Announce, OrderTransfer, SwitchAllOutputsOff.
// Status, mode and the signalling fields are single atomic words.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "config/Settings.h"
#include "core/IoPoints.h"
#include "core/LinerWorkers.h"
#include "core/MachineConsole.h"
#include "core/Worker.h"
#include "core/cards/CardDriver.h"
#include "handling/TubeTable.h"
#include "platform/Event.h"
#include "platform/TimerService.h"
#include "platform/UiLoop.h"

namespace taviro {

// Machine status word: flags.
enum : uint32_t {
  STATUS_RUN = 0x1,                 // a run is under way
  STATUS_PAUSE = 0x2,               // paused by Start or the emergency stop
  STATUS_ALARM = 0x4,               // stopped by an alarm
  STATUS_TUBEEND = 0x10,            // end the run when the tube ends
  STATUS_CYCLEEND = 0x20,           // end the run after the current cycle
  STATUS_PILOT = 0x40,              // pilot mode: cycling without devices
  STATUS_DIALOG = 0x80,             // an operator dialog is open: Start is refused
  STATUS_OUTLETONLY = 0x100,        // only the outlet runs, to clear a device left on the socket
  STATUS_SUPPLYCLOSED = 0x1000000,  // the supply closed its run
  STATUS_OUTLETCLOSED = 0x2000000,  // the outlet closed its run
};

// Machine mode: one value.
enum : uint32_t {
  MODE_RUN = 1,
  MODE_PAUSE = 2,
  MODE_ALARM = 4,
  MODE_EMERGENCY = 8,
  MODE_READY = 0x10,  // initial: idle and ready to start
};

// Input watch levels.
enum : uint32_t {
  LEVEL_ON = 0x0F,   // fires while the input is ON
  LEVEL_OFF = 0xF0,  // fires while the input is OFF
};

// Lamp patterns for SetLamp (any other value counts as LAMP_READY).
enum : uint32_t {
  LAMP_READY = 0,    // LAMP 1 and LAMP 3 ON
  LAMP_RUNNING = 1,  // LAMP 3 ON
  LAMP_PAUSED = 2,   // LAMP 3 blinking
  LAMP_STOPPED = 3,  // LAMP 1 blinking: alarm, emergency, queue empty
};

// One port byte as the scan read it; ok false: the read failed.
struct PortSample {
  uint8_t value = 0;
  bool ok = true;
};
using InputSample = std::array<PortSample, kPortCount>;

// The 32 input lines as one word (bit n = input n), every read successful.
constexpr InputSample SampleOf(uint32_t inputs) {
  InputSample sample{};
  for (uint32_t p = 0; p < kPortCount; ++p)
    sample[p] = {static_cast<uint8_t>(inputs >> (8 * p)), true};
  return sample;
}

struct LinerServices {
  ICardDriver& cards;    // outlives the machine worker
  UiLoop& ui;            // the console's loop: window timers, queued presses
  TimerService& timers;  // one-shot timers (Trigger) and other intervals
  LinerWorkerFactory workers;
  bool realTime = true;  // try SCHED_FIFO and mlockall for the scan thread
};

class CLiner final : public CWorker {
 public:
  // Events of the scan thread.
  enum : int {
    EV_SHUTDOWN = 0,    // end the thread
    EV_TICK = 1,        // scan once
    EV_SPARE = 2,       // set by nobody
    EV_MOTORALARM = 3,  // R-ALARM held ON: alarm stop 15
    EV_EMERGENCY = 4,   // EMER. switch changed and held
    EV_RUNSWITCH = 5,   // RUN switch held ON: press Start
    kEventCount = 6,
  };

  // Window timer ids on the console's loop, and their periods (ms).
  static constexpr uint32_t SUPERVISION_TIMER = 6;
  static constexpr uint32_t PGMRESET_TIMER = 12;
  static constexpr uint32_t MOTORRESET_TIMER = 14;
  static constexpr uint32_t HOMING_TIMER = 16;
  static constexpr uint32_t kSupervisionPeriodMs = 200;
  static constexpr uint32_t kResetPeriodMs = 300;    // programmer and motor reset pulses
  static constexpr uint32_t kHomingPeriodMs = 1000;  // homing poll
  static constexpr uint32_t kHomeCommandMs = 250;    // R-CMD3 pulse of a homing from the menu

  // Scan counts, in ticks of the timer resolution (1 ms).
  static constexpr uint32_t kDebounceTicks = 5;
  static constexpr uint32_t kRunSwitchTicks = 15;
  static constexpr uint32_t kEmergencyTicks = 15;
  static constexpr uint32_t kMotorAlarmTicks = 150;

  // Inlet (input watch) table.
  static constexpr uint32_t kInletEntries = 100;
  static constexpr uint32_t kInletFull = 100;   // SETINLET result: nothing registered
  static constexpr uint32_t kInletFree = 0xFE;  // entry point of a freed entry
  static constexpr uint32_t kInletEnd = 0xFF;   // entry point of the end mark

  static constexpr uint32_t kMaxAlarmCode = 25;  // Announce refuses codes above

  CLiner(IMachineConsole& console, LinerServices services);
  ~CLiner() override;

  // --- life cycle (console thread) ------------------------------------------
  // Opens the cards, switches every output OFF and VFON ON, fixes the timer
  // resolution, creates and starts the supply, outlet and voice workers,
  // starts the supervision timer and loads the settings. false at the first
  // failure (logged); what was made is released by the destructor.
  bool Init();
  // Copies the console's times block (zeros replaced) and reloads the voice
  // map and the supply and outlet times.
  void RefreshSettings();
  // Takeoff (from CWorker) starts the scan thread and its 1 ms interval.
  // Shutdown step of the console: stops the window timers and switches every
  // output OFF while the cards are still open. The destructor does it too.
  void StopMachine();
  bool CardsOpen() const { return inputHandle_ != 0 && outputHandle_ != 0; }

  // --- points (any thread); a point of 32 or more is refused -----------------
  uint32_t GetInput(uint32_t point) const;     // 1 = ON in the input image
  void SetOutput(uint32_t point, bool on);     // image bit, then the whole port byte to the card
  uint32_t ReadOutput(uint32_t point);         // 1 = the card reports it ON (0 after a failed read)
  uint8_t GetInputPort(uint32_t port) const;   // port 0..3 of the input image
  uint8_t GetOutputPort(uint32_t port) const;  // port 0..3 of the output image
  // Every output OFF on the open output card, images included. Safe from a
  // signal-handling thread (not from an async signal handler).
  void SwitchAllOutputsOff();

  // --- scan, watches and timers ------------------------------------------------
  // A periodic interval of periodMs setting event; refused while the interval
  // runs. The scan's own EV_TICK is paced by the scan thread itself with
  // absolute deadlines instead of a timer service callback.
  bool RunInterval(uint32_t periodMs, Event& event);
  // One-shot timer setting event after delayMs; its id, or 0 when it failed.
  TimerId Trigger(uint32_t delayMs, Event& event);
  void KillTrigger(TimerId id);
  // Watches point for level (LEVEL_ON / LEVEL_OFF): the event is set once,
  // on the first tick that changes the input image while the point has that
  // level, and the entry is freed. Returns the entry index 1..97, or
  // kInletFull (nothing registered; also for a point of 32 or more).
  uint32_t SETINLET(uint32_t point, uint32_t level, Event& event);
  void KILLINLET(uint32_t index);  // 0..99; frees the entry
  // One scan tick with the four port reads already made: debounce, the
  // watched switches and the watches. Never allocates, never logs. Called by
  // the scan thread; tests call it directly (with no scan thread running).
  void ScanTick(const InputSample& ports);
  uint32_t TimerResolution() const { return resolutionMs_; }  // ms
  uint64_t ScanOverruns() const { return overruns_.load(std::memory_order_relaxed); }

  // --- status and mode (any thread) --------------------------------------------
  // Setting STATUS_SUPPLYCLOSED and STATUS_OUTLETCLOSED together (in either
  // order) ends the run.
  void SetStatus(uint32_t flags, bool on);
  uint32_t GetStatus() const { return status_.load(); }
  void SetMode(uint32_t mode) { mode_.store(mode); }
  uint32_t GetMode() const { return mode_.load(); }

  // --- run control ---------------------------------------------------------------
  bool Start();                      // console thread; true when the command was taken
  void Emergency();                  // console thread
  void AlarmStop(uint32_t code);     // any thread; codes of the announcement table
  void QueueAlarm(bool raise);       // supply thread
  void CloseRun();                   // any thread
  void InitMachine();                // console thread
  void ResetHandler();               // console thread: InitMachine one second later
  void ResetProgrammer();            // console thread: 1.5 s pulse on PGM RESET
  void TransferHome(bool fromMenu);  // console thread: motor reset, then homing

  // --- signalling (any thread) -----------------------------------------------------
  void SetLamp(uint32_t pattern);           // LAMP_*
  void SetBuzzer(uint32_t beeps, bool on);  // beeps of 600 ms with 600 ms pauses
  void Announce(uint32_t code);             // alarm code → voice, when the voice option is on
  void OrderTransfer(uint32_t code);        // carriage position code 0..15 on R-CMD0..3, one write
  uint32_t LampBits() const { return lampBits_.load(); }  // bit 1 LAMP 1, bit 0 LAMP 3
  uint32_t BeepsLeft() const { return beepsLeft_.load(); }

  // --- window timers (console thread) -------------------------------------------------
  // The handler of the window timers; tests call it directly.
  void OnWindowTimer(uint32_t id);

  // --- pass-through for the supply, outlet and console ---------------------------------
  int32_t GetTime(TimesIndex index) const { return times_[index].load(); }  // machine's copy
  uint32_t GetOptions() const { return console_.GetOptions(); }
  uint32_t GetSocketState() const { return console_.GetSocketState(); }
  void SetSocketState(uint32_t state) { console_.SetSocketState(state); }
  void PulseResult();  // the socket state became final: wake the outlet
  void LabelFeed() { console_.LabelFeed(); }
  uint32_t ChooseTube(bool passed) const { return tubes_.ChooseTube(passed); }
  int32_t TubeScore(uint32_t tube) const { return tubes_.TubeScore(tube); }
  void IncTubeScore(uint32_t tube);  // counts a device in and shows the count
  void SetTubeCount(uint32_t tube, uint32_t count) { tubes_.SetTubeCount(tube, count); }
  void SetTubeLength(uint32_t length) { tubes_.SetTubeLength(length); }
  uint32_t GetTubeLength() const { return tubes_.TubeLength(); }
  const CTubeTable& Tubes() const { return tubes_; }
  IMachineConsole& Console() const { return console_; }

 protected:
  void Run() override;
  void OnEvent(int index) override;
  bool OnTakeoff() override;

 private:
  struct Inlet {
    std::atomic<uint32_t> point{kInletEnd};
    std::atomic<uint32_t> level{0};
    std::atomic<Event*> event{nullptr};
  };
  struct SwitchWatch {
    uint32_t input;
    uint32_t ticks;
    int event;
    bool last = false;
    uint32_t countdown = 0;
  };

  // The bits of mask in port's image byte become bits, then the byte goes to
  // the card in one write.
  void WriteOutputBits(uint32_t port, uint8_t mask, uint8_t bits);
  bool OpenCards();
  void CloseCards();
  void LogCardError(CardResult code);  // under the output lock
  void Tick();                         // reads the card, then ScanTick
  void EnterRealTime();
  void OnMotorAlarm();
  void OnEmergencySwitch();
  void OnRunSwitch();
  void Supervise();
  void BlinkAndBeep();
  void WriteLamps(uint32_t bits);
  void FinishHoming();
  bool SequencesBusy() const;
  void KillWindowTimers();
  uint32_t OverflowLimit() const;

  IMachineConsole& console_;
  ICardDriver& cards_;
  UiLoop& ui_;
  TimerService& timers_;
  const LinerWorkerFactory factory_;
  const bool realTime_;

  // Cards and images.
  CardHandle inputHandle_ = 0;
  CardHandle outputHandle_ = 0;
  std::array<std::atomic<uint8_t>, kPortCount> inputImage_{};
  std::array<std::atomic<uint8_t>, kPortCount> outputImage_{};
  std::mutex outputMutex_;  // the output lock: output image and its card write
  std::array<char, kCardErrorTextChars> errorText_{};

  // Scan-thread state.
  std::array<uint8_t, kPortCount> lastRaw_{};
  std::array<uint32_t, kPortCount> debounce_{};
  std::array<SwitchWatch, 3> switches_;
  bool changed_ = false;
  std::array<Inlet, kInletEntries> inlets_;
  std::mutex inletMutex_;

  // Timers.
  uint32_t resolutionMs_ = 1;
  std::atomic<uint32_t> scanPeriodMs_{0};  // 0: the scan thread is not paced
  std::atomic<bool> intervalRunning_{false};
  TimerId intervalId_ = 0;  // an interval on the timer service
  std::mutex timerMutex_;   // the last one-shot id
  TimerId lastTrigger_ = 0;
  std::atomic<uint64_t> overruns_{0};
  uint64_t reportedOverruns_ = 0;
  uint32_t overrunQuietTicks_ = 0;
  bool supervising_ = false;

  // Machine state.
  std::atomic<uint32_t> status_{0};
  std::atomic<uint32_t> mode_{MODE_READY};
  std::array<std::atomic<int32_t>, TIMES_COUNT> times_{};
  std::atomic<uint32_t> lampBits_{0};
  std::atomic<uint32_t> blinkMask_{0};
  std::atomic<uint32_t> beepsLeft_{0};
  std::atomic<bool> buzzerOn_{false};
  uint32_t blinkDivider_ = 3;
  uint32_t initCountdown_ = 5;
  uint32_t pgmResetCountdown_ = 0;
  uint32_t motorResetCountdown_ = 0;
  uint32_t homingCountdown_ = 0;
  bool homeQuiet_ = false;
  std::atomic<uint32_t> overflowCount_{0};
  CTubeTable tubes_;

  std::unique_ptr<IHandlingWorker> supply_;
  std::unique_ptr<IHandlingWorker> outlet_;
  std::unique_ptr<IVoiceWorker> voice_;
};

}  // namespace taviro
