/*
 * Drives the machine's I/O cards and runs the start, pause, alarm and homing logic on top of them.
 * The scan thread reads the input ports, debounces them into inputImage_, and sets the events of
 * the switches and inlets whose level has settled. Output changes are merged in outputImage_ under
 * outputMutex_ before they reach the card. Window timers do the slower work: tube presence,
 * overflow, blinking, reset pulses and homing. Init has to open the cards and create the supply
 * and outlet workers before Start can begin a run.
 */
#include "core/Liner.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/Trace.h"

namespace taviro {

namespace {

constexpr CWorker::Lines kLinerLines = {
    "Liner allocate with %x\r\n",
    "==== Liner Takeoff with H:%x, P:%x ====\r\n",
    "\xE2\x97\x8E\xE2\x97\x8E\xE2\x97\x8E LINER : shutdown! "
    "\xE2\x97\x8E\xE2\x97\x8E\xE2\x97\x8E\r\n",
};

constexpr uint32_t kBothClosed = STATUS_SUPPLYCLOSED | STATUS_OUTLETCLOSED;
constexpr uint32_t kInitialCountdown = 5;  // supervision ticks before InitMachine
constexpr uint32_t kBlinkTicks = 3;        // supervision ticks per blink phase (600 ms)
constexpr uint32_t kResetTicks = 5;        // reset pulse ticks of 300 ms
constexpr uint32_t kHomingTicks = 15;      // homing polls of 1 s
constexpr uint32_t kOverflowDefaultLimit = 5;
constexpr uint32_t kOverrunReportQuietTicks = 50;   // at most one overrun line per 10 s
[[maybe_unused]] constexpr int kScanPriority = 50;  // SCHED_FIFO priority of the scan thread

// Alarm code → voice index (0: nothing is announced).
constexpr std::array<uint32_t, CLiner::kMaxAlarmCode + 1> kVoiceOfAlarm = {
    0, 1, 0, 2, 6, 8, 7, 3, 6, 5, 4, 0, 0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 0, 12, 0,
};

constexpr int64_t kNsPerSec = 1'000'000'000;

int64_t ToNs(const timespec& t) {
  return int64_t{t.tv_sec} * kNsPerSec + t.tv_nsec;
}
timespec FromNs(int64_t ns) {
  return timespec{static_cast<time_t>(ns / kNsPerSec), static_cast<long>(ns % kNsPerSec)};
}
int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return ToNs(now);
}

const char* OnOff(uint32_t level) {
  return level != 0 ? "ON" : "OFF";
}

}  // namespace

CLiner::CLiner(IMachineConsole& console, LinerServices services)
    : CWorker(&console, kEventCount, kLinerLines, &services.ui),
      console_(console),
      cards_(services.cards),
      ui_(services.ui),
      timers_(services.timers),
      factory_(std::move(services.workers)),
      realTime_(services.realTime),
      switches_{{{IN_RUN, kRunSwitchTicks, EV_RUNSWITCH},
                 {IN_EMER, kEmergencyTicks, EV_EMERGENCY},
                 {IN_R_ALARM, kMotorAlarmTicks, EV_MOTORALARM}}} {}

// The order matters. Outputs and window timers stop first, then the workers go while this object,
// which they were built on, is still whole, and only then is the scan thread shut down. Timers are
// cancelled before the events they would set disappear. The cards close last because switching the
// outputs off needs the handle.
CLiner::~CLiner() {
  StopMachine();
  voice_.reset();
  supply_.reset();
  outlet_.reset();
  Shutdown();
  for (int i = 0; i < kEventCount; ++i) GetEvent(i).Reset();
  {
    std::lock_guard lock(timerMutex_);
    if (lastTrigger_ != 0) timers_.Cancel(lastTrigger_);
  }
  if (intervalId_ != 0) timers_.Cancel(intervalId_);
  // The workers may have switched outputs while they ended.
  SwitchAllOutputsOff();
  CloseCards();
}

// ---------------------------------------------------------------------------
// Life cycle

bool CLiner::Init() {
  for (int i = 0; i < kEventCount; ++i) GetEvent(i).Reset();
  // The handles must be open before the outputs are cleared, since WriteOutputBits without one
  // changes only the image. On a later failure the opened cards and started workers stay as they
  // are until the destructor removes them.
  if (!OpenCards()) return false;
  for (uint32_t point = 0; point < kPointCount; ++point) SetOutput(point, false);
  SetOutput(OUT_VFON, true);

  Log("start timer.\r\n", LOG_INFO);
  uint32_t minMs = 0, maxMs = 0;
  if (!timers_.GetPeriodRange(minMs, maxMs)) {
    Log("Can't open the MM-Timer!\r\n", LOG_FAILURE);
    return false;
  }
  // The shortest period the timer offers, but at least 1 ms and no more than its maximum: a range
  // of 2 to 1000 gives 2, and 0 to 0 gives 1. OnTakeoff uses it as the scan period.
  resolutionMs_ = std::min(std::max(1u, minMs), std::max(1u, maxMs));

  if (factory_.supply) supply_ = factory_.supply(*this);
  if (!supply_ || !supply_->Takeoff()) {
    Log("Can't start the thread(supplyer).\r\n", LOG_FAILURE);
    return false;
  }
  if (factory_.outlet) outlet_ = factory_.outlet(*this);
  if (!outlet_ || !outlet_->Takeoff()) {
    Log("Can't start the thread(outliner).\r\n", LOG_FAILURE);
    return false;
  }
  if (factory_.voice) {
    voice_ = factory_.voice(*this);
    if (!voice_ || !voice_->Takeoff()) {
      Log("Can't start the thread(voice).\r\n", LOG_FAILURE);
      return false;
    }
  }
  ui_.SetTimer(this, SUPERVISION_TIMER, kSupervisionPeriodMs,
               [this](uint32_t id) { OnWindowTimer(id); });
  supervising_ = true;
  RefreshSettings();
  return true;
}

void CLiner::RefreshSettings() {
  std::array<int32_t, TIMES_COUNT> times = console_.GetTimes();
  auto orDefault = [&](TimesIndex index, int32_t value) {
    if (times[index] == 0) times[index] = value;
  };
  orDefault(TIMES_BUZZER, 3);
  orDefault(TIMES_PGM_TIMEOUT, 20);
  orDefault(TIMES_PROGRAM_DEFECT, 5);
  orDefault(TIMES_PROGRAM_SIMULATE, 4);
  orDefault(TIMES_SPARE, TIMES_SPARE_MACHINE_VALUE);
  for (size_t i = 0; i < TIMES_COUNT; ++i) times_[i].store(times[i]);
  if (voice_) voice_->LoadMap();
  if (supply_) supply_->LoadTimes();
  if (outlet_) outlet_->LoadTimes();
}

bool CLiner::OnTakeoff() {
  // A scan thread started again after a Shutdown keeps the running clock.
  if (scanPeriodMs_.load() != 0) {
    // RunInterval would refuse here because intervalRunning_ is still set. Setting the event is
    // enough: it wakes the new thread from WaitEvents, and Run then finds the stored period.
    GetEvent(EV_TICK).Set();
    return true;
  }
  if (!RunInterval(resolutionMs_, GetEvent(EV_TICK))) {
    Log("Can't running the interval timer!\r\n", LOG_FAILURE);
    return false;
  }
  return true;
}

void CLiner::StopMachine() {
  KillWindowTimers();
  for (uint32_t point = 0; point < kPointCount; ++point) SetOutput(point, false);
}

void CLiner::KillWindowTimers() {
  if (!supervising_) return;
  for (uint32_t id : {SUPERVISION_TIMER, HOMING_TIMER, MOTORRESET_TIMER, PGMRESET_TIMER})
    ui_.KillTimer(this, id);
  supervising_ = false;
}

// ---------------------------------------------------------------------------
// Cards and points

bool CLiner::OpenCards() {
  Log("Search built-in card.\r\n", LOG_INFO);
  uint16_t count = 0;
  if (CardResult rc = cards_.GetDeviceCount(count); rc != CARD_OK) {
    LogCardError(rc);
    return false;
  }
  if (count == 0) {
    Log("Not found I/O card.\r\n", LOG_FAILURE);
    return false;
  }
  std::array<CardDeviceEntry, kCardListEntries> list{};
  uint16_t listed = 0;
  const auto wanted = static_cast<uint16_t>(std::min<size_t>(count, kCardListEntries));
  if (CardResult rc = cards_.GetDeviceList(list, wanted, listed); rc != CARD_OK) {
    LogCardError(rc);
    return false;
  }
  listed = std::min<uint16_t>(listed, wanted);
  for (uint16_t i = 0; i < listed && !(inputHandle_ != 0 && outputHandle_ != 0); ++i) {
    const std::string_view name(list[i].deviceName.data(),
                                strnlen(list[i].deviceName.data(), kCardNameChars));
    // The first card of each kind wins; a second one stays closed.
    if (name.find("PCI-1733") != std::string_view::npos) {
      if (inputHandle_ == 0) cards_.Open(list[i].deviceNumber, inputHandle_);
      Trace("==== PCI-1733 : %x ====\r\n", inputHandle_);
    } else if (name.find("PCI-1734") != std::string_view::npos) {
      if (outputHandle_ == 0) cards_.Open(list[i].deviceNumber, outputHandle_);
      Trace("==== PCI-1734 : %x ====\r\n", outputHandle_);
    }
  }
  if (inputHandle_ != 0 && outputHandle_ != 0) return true;
  if (inputHandle_ == 0)
    Log("Device PCI-1733 open error.\r\n", LOG_FAILURE);
  else
    cards_.Close(inputHandle_);
  if (outputHandle_ == 0)
    Log("Device PCI-1734 open error.\r\n", LOG_FAILURE);
  else
    cards_.Close(outputHandle_);
  inputHandle_ = outputHandle_ = 0;
  return false;
}

void CLiner::CloseCards() {
  if (outputHandle_ != 0) cards_.Close(outputHandle_);
  if (inputHandle_ != 0) cards_.Close(inputHandle_);
  outputHandle_ = inputHandle_ = 0;
}

void CLiner::LogCardError(CardResult code) {
  std::array<char, kCardErrorTextChars> text{};
  {
    // errorText_ is shared, so it is filled and copied under the lock. WriteOutputBits calls this
    // method after giving up the same mutex; calling it with the mutex held would lock it twice.
    std::lock_guard lock(outputMutex_);
    cards_.GetErrorMessage(code, errorText_);
    text = errorText_;
  }
  text.back() = '\0';
  Log(text.data(), LOG_FAILURE);
  Log("\r\n", LOG_FAILURE);
}

uint32_t CLiner::GetInput(uint32_t point) const {
  if (point >= kPointCount) return 0;
  return (inputImage_[PortOf(point)].load(std::memory_order_relaxed) & MaskOf(point)) ? 1 : 0;
}

void CLiner::SetOutput(uint32_t point, bool on) {
  if (point >= kPointCount) {
    Trace("____ SetOutput : point %u refused ____\r\n", point);
    return;
  }
  WriteOutputBits(PortOf(point), MaskOf(point), on ? MaskOf(point) : 0);
}

// Replaces only the bits in mask and keeps the rest of the port: an image of 0x3A with mask 0xF0
// and bits 0x50 gives 0x5A. Reading the image, changing it and writing the card form one locked
// step; otherwise two threads switching different points of a port could each write back the
// other's old bit. Without an open card the image still follows.
void CLiner::WriteOutputBits(uint32_t port, uint8_t mask, uint8_t bits) {
  CardResult writeRc = CARD_OK, readRc = CARD_OK;
  {
    std::lock_guard lock(outputMutex_);
    const uint8_t old = outputImage_[port].load(std::memory_order_relaxed);
    const auto byte = static_cast<uint8_t>((old & ~mask) | (bits & mask));
    outputImage_[port].store(byte, std::memory_order_relaxed);
    if (outputHandle_ == 0) return;
    writeRc =
        cards_.WritePortByte(outputHandle_, static_cast<uint16_t>(port), kCardWriteAllBits, byte);
    uint16_t current = 0;
    readRc = cards_.GetCurrentOutputByte(outputHandle_, static_cast<uint16_t>(port), current);
  }
  // Logged outside the lock: a log line may wait for the console thread.
  if (writeRc != CARD_OK) LogCardError(writeRc);
  if (readRc != CARD_OK) LogCardError(readRc);
}

uint32_t CLiner::ReadOutput(uint32_t point) {
  // Asks the card, not the image. A refused point, a closed card and a failed read also give 0, so
  // 0 does not prove that the output is off.
  if (point >= kPointCount || outputHandle_ == 0) return 0;
  uint16_t value = 0;
  if (cards_.GetCurrentOutputByte(outputHandle_, static_cast<uint16_t>(PortOf(point)), value) !=
      CARD_OK)
    return 0;
  return (value & MaskOf(point)) ? 1 : 0;
}

uint8_t CLiner::GetInputPort(uint32_t port) const {
  return port < kPortCount ? inputImage_[port].load(std::memory_order_relaxed) : 0;
}

uint8_t CLiner::GetOutputPort(uint32_t port) const {
  return port < kPortCount ? outputImage_[port].load(std::memory_order_relaxed) : 0;
}

void CLiner::SwitchAllOutputsOff() {
  std::lock_guard lock(outputMutex_);
  for (uint16_t port = 0; port < kPortCount; ++port) {
    outputImage_[port].store(0, std::memory_order_relaxed);
    if (outputHandle_ != 0) cards_.WritePortByte(outputHandle_, port, kCardWriteAllBits, 0);
  }
}

// ---------------------------------------------------------------------------
// Timers and watches

bool CLiner::RunInterval(uint32_t periodMs, Event& event) {
  // One interval at a time: the exchange lets one caller through, and a refused caller's event is
  // left untouched. A failed start below clears the flag so that a later call can try again.
  if (intervalRunning_.exchange(true)) return false;
  event.Reset();
  if (&event == &GetEvent(EV_TICK)) {
    // Paced by the scan thread itself: one wake-up per tick, absolute deadlines.
    scanPeriodMs_.store(std::max(1u, periodMs));
    event.Set();
    return true;
  }
  intervalId_ = timers_.StartPeriodic(periodMs, event);
  if (intervalId_ == 0) {
    Trace("____ RunInterval : timeSetEvent error! ____\r\n");
    intervalRunning_.store(false);
    return false;
  }
  return true;
}

TimerId CLiner::Trigger(uint32_t delayMs, Event& event) {
  // Reset comes before the start: done afterwards, it could wipe out the signal of a very short
  // delay and leave the waiter hanging.
  event.Reset();
  const TimerId id = timers_.StartOneShot(delayMs, event);
  std::lock_guard lock(timerMutex_);
  lastTrigger_ = id;
  if (id == 0) Trace("____ Trigger : timeSetEvent error! ____\r\n");
  return id;
}

void CLiner::KillTrigger(TimerId id) {
  if (id == 0) {
    Trace("____ KillTrigger : no timer ____\r\n");
    return;
  }
  timers_.Cancel(id);
}

// Registers a one-shot watch: when the point settles at the level, the scan sets the event and
// frees the entry. Entries start at index 1, and the returned index is what KILLINLET takes to
// withdraw the watch. The scan looks at watches only after some port has settled, so a level that
// already stands at registration is not reported until the next such change.
uint32_t CLiner::SETINLET(uint32_t point, uint32_t level, Event& event) {
  if (point >= kPointCount) {
    Trace("____ SETINLET : point %u refused ____\r\n", point);
    return kInletFull;
  }
  // The whole walk holds the lock: the supply and the outlet register at the
  // same time and must never be handed the same entry.
  std::lock_guard lock(inletMutex_);
  auto fill = [&](uint32_t index) {
    Inlet& inlet = inlets_[index];
    inlet.level.store(level, std::memory_order_relaxed);
    inlet.event.store(&event, std::memory_order_relaxed);
    inlet.point.store(point, std::memory_order_release);  // last: the scan reads it first
    Trace("SETINLET >> id(%u-%x), %s, index(%u).\r\n", PortOf(point), MaskOf(point), OnOff(level),
          index);
    return index;
  };
  uint32_t index = 1;
  for (; index < kInletEntries; ++index) {
    const uint32_t p = inlets_[index].point.load(std::memory_order_relaxed);
    if (p == kInletEnd) break;
    if (p == kInletFree) return fill(index);
  }
  // In an array of 10, an end mark at 7 gives entry 7 to the caller and moves to 8; a mark at 8
  // means full. Freed entries before the mark are reused first, so the table grows only when none
  // is left.
  if (index >= kInletEntries - 2) return kInletFull;  // the end mark needs the next entry
  // The new end mark goes in before the old one is overwritten; the other way round, a scan
  // running meanwhile could walk past the last entry in use.
  inlets_[index + 1].point.store(kInletEnd, std::memory_order_release);
  return fill(index);
}

void CLiner::KILLINLET(uint32_t index) {
  if (index >= kInletEntries) {
    Trace("____ KILLINLET : index %u refused ____\r\n", index);
    return;
  }
  Inlet& inlet = inlets_[index];
  const uint32_t point = inlet.point.load(std::memory_order_relaxed);
  Trace("KILLINLET > id(%u-%x), %s, index(%u).\r\n", PortOf(point), MaskOf(point),
        OnOff(inlet.level.load(std::memory_order_relaxed)), index);
  std::lock_guard lock(inletMutex_);
  inlet.point.store(kInletFree, std::memory_order_release);  // first: the scan skips it
  inlet.level.store(0, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// The scan

void CLiner::ScanTick(const InputSample& ports) {
  for (uint32_t p = 0; p < kPortCount; ++p) {
    if (!ports[p].ok) continue;
    if (ports[p].value != lastRaw_[p]) {
      lastRaw_[p] = ports[p].value;
      // Each differing read restarts the wait. If kDebounceTicks were 3, a change seen on tick 1
      // and equal reads on ticks 2, 3 and 4 would reach the image on tick 4. The count is per
      // port, so a bouncing bit also holds back its seven neighbours.
      debounce_[p] = kDebounceTicks;
    } else if (debounce_[p] != 0 && --debounce_[p] == 0) {
      inputImage_[p].store(lastRaw_[p], std::memory_order_relaxed);
      changed_ = true;
    }
  }

  for (SwitchWatch& watch : switches_) {
    // The countdown starts at an edge and runs only while the input is on. It stays at 0 after the
    // event is set, so holding the switch gives one event; the switch has to go off and on again
    // for another.
    const bool on = GetInput(watch.input) != 0;
    if (on != watch.last) {
      watch.last = on;
      watch.countdown = watch.ticks;
    } else if (on && watch.countdown != 0 && --watch.countdown == 0) {
      GetEvent(watch.event).Set();
    }
  }

  if (!changed_) return;
  changed_ = false;
  for (uint32_t index = 1; index < kInletEntries; ++index) {
    Inlet& inlet = inlets_[index];
    const uint32_t point = inlet.point.load(std::memory_order_acquire);
    if (point == kInletEnd) break;
    if (point >= kPointCount) continue;
    const uint32_t level = inlet.level.load(std::memory_order_relaxed);
    const bool on = GetInput(point) != 0;
    if ((level == LEVEL_ON && on) || (level == LEVEL_OFF && !on)) {
      Event* event = inlet.event.load(std::memory_order_relaxed);
      Trace("==== inlet(%u), I/O(%u-%x), stateus(%s), event(%p) ====\r\n", index, PortOf(point),
            MaskOf(point), level == LEVEL_ON ? "On" : "Off", static_cast<void*>(event));
      if (event != nullptr) event->Set();
      KILLINLET(index);
    }
  }
}

void CLiner::Tick() {
  if (inputHandle_ == 0) return;
  InputSample sample;
  for (uint16_t p = 0; p < kPortCount; ++p) {
    uint16_t value = 0;
    sample[p].ok = cards_.ReadPortByte(inputHandle_, p, value) == CARD_OK;
    sample[p].value = static_cast<uint8_t>(value & 0xFF);
  }
  ScanTick(sample);
}

// Works in two phases. Until a scan period is set, the thread sleeps in WaitEvents; after that it
// is paced by the clock and looks at its events once per tick without waiting. A shutdown request
// or another event is therefore noticed only after the current sleep and tick. Real-time mode is
// entered here because it applies to the calling thread.
void CLiner::Run() {
  bool paced = false;
  int64_t periodNs = 0;
  int64_t next = 0;
  for (;;) {
    if (!paced) {
      WaitEvents();
      if (const uint32_t periodMs = scanPeriodMs_.load(); periodMs != 0) {
        paced = true;
        periodNs = int64_t{periodMs} * 1'000'000;
        EnterRealTime();
        next = MonotonicNs() + periodNs;
      }
    } else {
      const timespec deadline = FromNs(next);
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
      }
      Tick();
      next += periodNs;
      // Ticks that cannot be caught up are counted, not run.
      if (const int64_t late = MonotonicNs() - next; late >= periodNs) {
        // With a 1 ms period, next at 10 ms and the clock at 13.4 ms, late is 3.4 and missed is 3:
        // next moves to 13 and the following tick runs at once. A lag below one period is caught
        // up without being counted.
        const int64_t missed = late / periodNs;
        overruns_.fetch_add(static_cast<uint64_t>(missed), std::memory_order_relaxed);
        next += missed * periodNs;
      }
    }
    if (EndRequested()) {
      GetEvent(EV_SHUTDOWN).Reset();
      TraceShutdown();
      return;
    }
    for (int index = 1; index < kEventCount; ++index) {
      Event& event = GetEvent(index);
      if (!event.IsSet()) continue;
      // Cleared before the handler runs, so that an event set again during OnEvent is kept for the
      // next round.
      event.Reset();
      OnEvent(index);
    }
  }
}

void CLiner::EnterRealTime() {
#ifndef TAVIRO_SANITIZED
  if (!realTime_) return;
  sched_param param{};
  param.sched_priority = kScanPriority;
  // The two calls report differently: pthread_setschedparam returns its error, mlockall leaves it
  // in errno. A failure is logged and the scan goes on without the feature; when both fail, the
  // text names both and gives the reason of the first.
  const int schedRc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  const int lockRc = mlockall(MCL_CURRENT | MCL_FUTURE) == 0 ? 0 : errno;
  if (schedRc == 0 && lockRc == 0) return;
  char text[200];
  std::snprintf(text, sizeof text, "Input scan without %s%s%s (%s).\r\n",
                schedRc != 0 ? "real-time priority" : "",
                schedRc != 0 && lockRc != 0 ? " and " : "", lockRc != 0 ? "memory lock" : "",
                std::strerror(schedRc != 0 ? schedRc : lockRc));
  Log(text, LOG_FAILURE);
#endif
}

void CLiner::OnEvent(int index) {
  switch (index) {
    case EV_TICK:
      Tick();
      break;
    case EV_MOTORALARM:
      OnMotorAlarm();
      break;
    case EV_EMERGENCY:
      OnEmergencySwitch();
      break;
    case EV_RUNSWITCH:
      OnRunSwitch();
      break;
    default:
      break;
  }
}

void CLiner::OnMotorAlarm() {
  Trace("____ step R-motor alarm(%d) ____\r\n", GetInputPort(0));
  Log("Transfer motor alarm! \r\n", LOG_ALARM);
  AlarmStop(15);
}

void CLiner::OnEmergencySwitch() {
  Trace("==== input emergency switch(%d) ====\r\n", GetInputPort(3));
  IMachineConsole* console = &console_;  // outlives this worker, unlike `this`
  if (GetInput(IN_EMER)) {
    ui_.Post([console] { console->PressEmergency(); });
    SetOutput(OUT_VIBRATOR, false);
  } else {
    ui_.Post([console] { console->ReleaseEmergency(); });
  }
}

void CLiner::OnRunSwitch() {
  Trace("==== input panel switch(%d) ====\r\n", GetInputPort(3));
  SetOutput(OUT_VIBRATOR, false);
  IMachineConsole* console = &console_;
  ui_.Post([console] { console->PressStart(); });
}

// ---------------------------------------------------------------------------
// Status and run control

void CLiner::SetStatus(uint32_t flags, bool on) {
  if (!on) {
    // Clearing flags has no side effects, which lets CloseRun remove both closed flags through
    // this method without ending the run a second time.
    status_.fetch_and(~flags);
    return;
  }
  const uint32_t before = status_.fetch_or(flags);
  // Only the call that completes the pair ends the run, so the supply and the
  // outlet closing at the same moment end it once.
  if (((before | flags) & kBothClosed) == kBothClosed && (before & kBothClosed) != kBothClosed) {
    CloseRun();
    Log("closed.\r\n", LOG_INFO);
    Announce(24);
  }
}

bool CLiner::SequencesBusy() const {
  return (supply_ && supply_->GetStep() != 0) || (outlet_ && outlet_->GetStep() != 0);
}

bool CLiner::Start() {
  if (GetStatus() & STATUS_DIALOG) return false;
  if (!supply_ || !outlet_) return false;  // the machine did not come up
  // While a sequence is under way, the same call means pause: both workers are held, and the later
  // checks of settings and emergency switches are not reached.
  if (SequencesBusy()) {
    supply_->SetGo(false);
    outlet_->SetGo(false);
    SetMode(MODE_PAUSE);
    SetStatus(STATUS_PAUSE, true);
    SetLamp(LAMP_PAUSED);
    SetOutput(OUT_VIBRATOR, false);
    SetBuzzer(1, true);
    return true;
  }
  RefreshSettings();
  const uint32_t options = console_.GetOptions();
  // With this option a press while beeps are outstanding only silences the buzzer and starts
  // nothing; the count is then 0, so the next press gets past this point.
  if ((options & INTERFACE_BUZZER_CHECK) && BeepsLeft() != 0) {
    SetBuzzer(0, false);
    return false;
  }
  if (GetInput(IN_EMER)) {
    Log("Pressed emergency switch.\r\n", LOG_FAILURE);
    SetBuzzer(1, true);
    return false;
  }
  if (console_.IsEmergencyPressed()) {
    Log("Pressed emergency button.\r\n", LOG_FAILURE);
    SetBuzzer(1, true);
    return false;
  }
  SetStatus(STATUS_CYCLEEND, console_.IsCycleEndPressed());
  SetStatus(STATUS_TUBEEND, console_.IsTubeEndPressed());

  // The outlet alone runs to clear the socket. The mode stays MODE_READY and STATUS_OUTLETONLY is
  // kept, so a later call that finds the socket empty is led into the branch below.
  if (GetInput(IN_LOAD) && GetMode() == MODE_READY) {  // a device was left on the socket
    outlet_->SetResumeIfIdle(4);
    outlet_->SetGo(true);
    SetStatus(STATUS_OUTLETONLY, true);
    return true;
  }
  if (GetStatus() & STATUS_OUTLETONLY) {
    outlet_->SetGo(true);
    SetLamp(LAMP_RUNNING);
    SetBuzzer(0, false);
    return true;
  }
  if (!GetInput(IN_QUEUE) && !GetInput(IN_INGRESS) && GetMode() == MODE_READY &&
      (options & INTERFACE_PILOT)) {
    if (!console_.AskYesNo("Empty queue\r\nRun pilot mode?     \r\n", "Quorin")) return false;
    Log("Run pilot mode.\r\n", LOG_INFO);
    SetStatus(STATUS_PILOT, true);
  }
  // Cycle-end and tube-end requests read above count only when a stopped run resumes, whose mode
  // is not MODE_READY; a new run starts with both flags cleared.
  if (GetMode() == MODE_READY) SetStatus(STATUS_TUBEEND | STATUS_CYCLEEND, false);

  supply_->SetGo(true);
  outlet_->SetGo(true);
  SetMode(MODE_RUN);
  SetStatus(STATUS_RUN, true);
  SetStatus(STATUS_OUTLETONLY | STATUS_ALARM | STATUS_PAUSE, false);
  SetLamp(LAMP_RUNNING);
  SetBuzzer(0, false);
  return true;
}

void CLiner::Emergency() {
  if (!SequencesBusy()) return;
  supply_->SetGo(false);
  outlet_->SetGo(false);
  SetStatus(STATUS_PAUSE, true);
  SetMode(MODE_EMERGENCY);
  SetLamp(LAMP_STOPPED);
  SetOutput(OUT_VIBRATOR, false);
  SetBuzzer(1, true);
  Log("User emergency switch.\r\nRelease emergency switch and press run switch.\r\n", LOG_ALARM);
}

// The code only picks the voice message; the callers in this class log the reason themselves
// beforehand. It can run on the scan thread through OnMotorAlarm or from the supervision timer.
// The null tests cover a machine whose Init ended before the workers were created.
void CLiner::AlarmStop(uint32_t code) {
  if (supply_) supply_->SetGo(false);
  if (outlet_) outlet_->SetGo(false);
  SetMode(MODE_ALARM);
  SetLamp(LAMP_STOPPED);
  SetBuzzer(static_cast<uint32_t>(std::max(0, GetTime(TIMES_BUZZER))), true);
  SetStatus(STATUS_ALARM, true);
  Announce(code);
  SetOutput(OUT_VIBRATOR, false);
}

void CLiner::QueueAlarm(bool raise) {
  if (raise) {
    SetLamp(LAMP_STOPPED);
    SetBuzzer(static_cast<uint32_t>(std::max(0, GetTime(TIMES_BUZZER))), true);
    Log("Not found device at queue-sensor.\r\n", LOG_ALARM);
    Announce(1);
  } else {
    SetLamp(LAMP_RUNNING);
    SetBuzzer(0, false);
  }
}

void CLiner::CloseRun() {
  // Both closed flags go with the rest, so that the next run can complete the pair again. RunEnded
  // comes last, when status, mode and workers have already been put back.
  SetStatus(STATUS_RUN | STATUS_PAUSE | STATUS_ALARM | STATUS_PILOT | kBothClosed, false);
  SetMode(MODE_READY);
  SetLamp(LAMP_READY);
  SetBuzzer(0, false);
  if (supply_) supply_->Close();
  if (outlet_) outlet_->Close();
  console_.RunEnded();
}

void CLiner::InitMachine() {
  Log("Ver 1.1a\r\n", LOG_INFO);
  Log("Initialize just wait...\r\n", LOG_INFO);
  status_.fetch_and(STATUS_DIALOG | STATUS_OUTLETONLY);
  SetMode(MODE_READY);
  SetLamp(LAMP_READY);
  SetBuzzer(0, false);
  if (supply_) supply_->Close();
  if (outlet_) outlet_->Close();
  console_.SetSocketState(SOCKET_EMPTY);
  TransferHome(false);
}

void CLiner::ResetHandler() {
  if (initCountdown_ == 0)
    initCountdown_ = kInitialCountdown;
  else
    Log("(-_-)h\r\n", LOG_INFO);
}

void CLiner::ResetProgrammer() {
  if (pgmResetCountdown_ != 0) {
    Log("(+_+)p\r\n", LOG_INFO);
    return;
  }
  Log("Programmer reset", LOG_INFO);
  SetOutput(OUT_PGM_RESET, true);
  // Five timer calls of 300 ms hold the line for about 1.5 s: the first four print a dot, the
  // fifth switches it off and prints OK.
  pgmResetCountdown_ = kResetTicks;
  ui_.SetTimer(this, PGMRESET_TIMER, kResetPeriodMs, [this](uint32_t id) { OnWindowTimer(id); });
  supervising_ = true;
}

// Two ways home share the same timers. From the menu, OUT_R_CMD3 is pulsed for kHomeCommandMs,
// during which the calling thread sleeps; otherwise OUT_MOTOR_RESET is held until the fifth
// MOTORRESET_TIMER call. homeQuiet_ remembers the menu case so that FinishHoming skips
// MachineReady.
void CLiner::TransferHome(bool fromMenu) {
  if (motorResetCountdown_ != 0) {
    Log("(@_@)m\r\n", LOG_INFO);
    return;
  }
  homeQuiet_ = fromMenu;
  if (fromMenu) {
    SetOutput(OUT_R_CMD3, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(kHomeCommandMs));
    SetOutput(OUT_R_CMD3, false);
  } else {
    SetOutput(OUT_MOTOR_RESET, true);
  }
  Log("Transfer home", LOG_INFO);
  motorResetCountdown_ = kResetTicks;
  ui_.SetTimer(this, MOTORRESET_TIMER, kResetPeriodMs, [this](uint32_t id) { OnWindowTimer(id); });
  supervising_ = true;
}

void CLiner::FinishHoming() {
  if (homeQuiet_)
    homeQuiet_ = false;
  else
    console_.MachineReady();
}

// ---------------------------------------------------------------------------
// Signalling and actuators

void CLiner::WriteLamps(uint32_t bits) {
  SetOutput(OUT_LAMP1, (bits & 2) != 0);
  SetOutput(OUT_LAMP3, (bits & 1) != 0);
}

void CLiner::SetLamp(uint32_t pattern) {
  // bits is the first picture and mask the lamps that BlinkAndBeep toggles: LAMP_PAUSED blinks
  // lamp 3, LAMP_STOPPED blinks lamp 1, LAMP_RUNNING holds lamp 3 steady, and other patterns show
  // both steadily.
  uint32_t bits = 3, mask = 0;
  switch (pattern) {
    case LAMP_RUNNING:
      bits = 1;
      break;
    case LAMP_PAUSED:
      bits = 1, mask = 1;
      break;
    case LAMP_STOPPED:
      bits = 2, mask = 2;
      break;
    default:
      break;
  }
  lampBits_.store(bits);
  blinkMask_.store(mask);
  WriteLamps(bits);
  console_.SetLampMirror(bits, mask);
}

void CLiner::SetBuzzer(uint32_t beeps, bool on) {
  beepsLeft_.store(on ? beeps : 0);
  buzzerOn_.store(on);
  SetOutput(OUT_BUZZER, on);
}

void CLiner::Announce(uint32_t code) {
  if (!(console_.GetOptions() & INTERFACE_VOICE)) return;
  if (code > kMaxAlarmCode) return;
  const uint32_t voice = kVoiceOfAlarm[code];
  if (voice != 0 && voice_) voice_->Queue(voice);
}

void CLiner::OrderTransfer(uint32_t code) {
  Trace("==== Order Transfer : %u ====\r\n", code);
  // The count is set past the limit so that, with the tube exit still blocked in an active run,
  // the next supervision tick raises the overflow alarm at once instead of waiting out the limit.
  // If the sensor clears first, Supervise puts it back to 0.
  if (GetInput(IN_EGRESS)) overflowCount_.store(OverflowLimit() + 1);
  // One port write for all four bits: the drive takes a code once it has
  // stood for its latch time, and bits written one by one would show it a
  // code nobody ordered (5 to 0 passes 1) for as long as this thread is held
  // up between two writes.
  static_assert(PortOf(OUT_R_CMD0) == PortOf(OUT_R_CMD3) && OUT_R_CMD3 == OUT_R_CMD0 + 3);
  constexpr auto kShift = OUT_R_CMD0 % 8;
  // Code 5 becomes bits 0x50 under mask 0xF0, which leaves the U drive's outputs 0 to 3 as they
  // are.
  WriteOutputBits(PortOf(OUT_R_CMD0), static_cast<uint8_t>(0xF << kShift),
                  static_cast<uint8_t>((code & 0xF) << kShift));
}

void CLiner::PulseResult() {
  if (outlet_) outlet_->PulseResult();
}

void CLiner::IncTubeScore(uint32_t tube) {
  const uint32_t count = tubes_.IncTubeScore(tube);
  if (tube >= 1 && tube <= kTubeCount) console_.SetTubeCount(tube, count);
}

// ---------------------------------------------------------------------------
// Window timers

void CLiner::OnWindowTimer(uint32_t id) {
  switch (id) {
    case SUPERVISION_TIMER:
      Supervise();
      break;
    case PGMRESET_TIMER:
      if (pgmResetCountdown_ != 0 && --pgmResetCountdown_ != 0) {
        Log(".", LOG_INFO);
      } else {
        ui_.KillTimer(this, PGMRESET_TIMER);
        SetOutput(OUT_PGM_RESET, false);
        Log(" OK\r\n", LOG_INFO);
      }
      break;
    case MOTORRESET_TIMER:
      if (motorResetCountdown_ != 0 && --motorResetCountdown_ != 0) {
        Log(".", LOG_INFO);
      } else {
        ui_.KillTimer(this, MOTORRESET_TIMER);
        SetOutput(OUT_MOTOR_RESET, false);
        homingCountdown_ = kHomingTicks;
        ui_.SetTimer(this, HOMING_TIMER, kHomingPeriodMs,
                     [this](uint32_t timer) { OnWindowTimer(timer); });
      }
      break;
    case HOMING_TIMER:
      // Both inputs are needed: the drive in position and at home. Otherwise polling goes on, and
      // the fifteenth poll without success reports a timeout. FinishHoming runs in either case, so
      // a start-up homing that fails still leads to MachineReady.
      if (GetInput(IN_R_MOVE) && GetInput(IN_R_HOME)) {
        homingCountdown_ = 0;
        ui_.KillTimer(this, HOMING_TIMER);
        Log(" OK!\r\n", LOG_INFO);
        FinishHoming();
      } else if (homingCountdown_ == 0 || --homingCountdown_ == 0) {
        ui_.KillTimer(this, HOMING_TIMER);
        Log(" Timeout!\r\n", LOG_FAILURE);
        FinishHoming();
      } else {
        Log(".", LOG_INFO);
      }
      break;
    default:
      break;
  }
}

uint32_t CLiner::OverflowLimit() const {
  const int32_t wait = GetTime(TIMES_OVERFLOW_WAIT);
  // Milliseconds become supervision ticks, rounded down: at 200 ms a tick, 1000 gives 5, while 150
  // gives 0 and falls back to the default of 5.
  const uint32_t limit = wait > 0 ? static_cast<uint32_t>(wait) / kSupervisionPeriodMs : 0;
  return limit != 0 ? limit : kOverflowDefaultLimit;
}

void CLiner::Supervise() {
  if (initCountdown_ != 0 && --initCountdown_ == 0) InitMachine();

  uint32_t inputs = 0;
  for (uint32_t p = 0; p < kPortCount; ++p) inputs |= uint32_t{GetInputPort(p)} << (8 * p);
  const uint32_t present =
      CTubeTable::PresentBitsFromInputs(inputs, (GetStatus() & STATUS_PILOT) != 0);
  const uint32_t flipped = tubes_.UpdatePresence(present);
  for (uint32_t tube = 1; tube <= kTubeCount; ++tube)
    if (flipped & (1u << (tube - 1))) console_.SetTubePresent(tube, tubes_.IsPresent(tube));

  const uint32_t status = GetStatus();
  if (status & (STATUS_RUN | STATUS_PAUSE | STATUS_ALARM)) {
    if (!GetInput(IN_EGRESS)) {
      overflowCount_.store(0);
    } else if (!(status & (STATUS_PAUSE | STATUS_ALARM))) {
      const uint32_t limit = OverflowLimit();
      // With a limit of 5, the sixth tick in a row with the exit blocked raises the alarm. Pause
      // and alarm freeze the count rather than clear it, and a tick with the exit free sets it to
      // 0.
      if (overflowCount_.fetch_add(1) + 1 > limit) {
        Log("The tube overflow.\r\n", LOG_ALARM);
        Trace("==== The tube overflow(%u) ====\r\n", limit);
        AlarmStop(19);
        overflowCount_.store(0);
      }
    }
  }

  BlinkAndBeep();

  // A growing count of missed scan ticks, at most once per quiet period.
  if (overrunQuietTicks_ != 0) --overrunQuietTicks_;
  const uint64_t overruns = ScanOverruns();
  if (overruns > reportedOverruns_ && overrunQuietTicks_ == 0) {
    char text[96];
    std::snprintf(text, sizeof text, "Input scan late: %llu ticks missed in all.\r\n",
                  static_cast<unsigned long long>(overruns));
    Log(text, LOG_FAILURE);
    reportedOverruns_ = overruns;
    overrunQuietTicks_ = kOverrunReportQuietTicks;
  }
}

void CLiner::BlinkAndBeep() {
  if (--blinkDivider_ != 0) return;
  blinkDivider_ = kBlinkTicks;
  if (const uint32_t mask = blinkMask_.load(); mask != 0) {
    const uint32_t bits = lampBits_.load() ^ mask;
    lampBits_.store(bits);
    WriteLamps(bits);
    console_.SetLampMirror(bits, mask);
  }
  if (beepsLeft_.load() != 0) {
    const bool on = !buzzerOn_.load();
    buzzerOn_.store(on);
    // A beep is used up when it goes off. SetBuzzer(2, true) starts on; the following phases are
    // off with 1 left, on, then off with 0 left, after which the buzzer stays off.
    if (!on) beepsLeft_.fetch_sub(1);
    SetOutput(OUT_BUZZER, on);
  }
}

}  // namespace taviro
