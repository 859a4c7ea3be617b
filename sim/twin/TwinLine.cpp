#include "twin/TwinLine.h"

#include <algorithm>

#include "platform/TimerService.h"

namespace taviro {

// --- ideal ------------------------------------------------------------------

uint32_t IdealCycleMs(const TwinLineSettings& s, bool labelled, int tube) {
  // A time of zero or below counts as not set and falls back to its default.
  auto time = [&](TimesIndex i) {
    return static_cast<uint32_t>(s.times[i] > 0 ? s.times[i] : TimesDefault(i));
  };
  const TwinMechanics& m = s.mechanics;
  const uint32_t pasteHead = m.cylinderMs + m.sensorMs;  // an input wait on a head sensor
  // Tube 3 with the default mechanics gives 60 + 250 * 2 = 560 ms. The tube must be at least 1,
  // since 0 would wrap in the unsigned cast.
  const uint32_t travel =
      tube == 1 ? 0 : m.moveBaseMs + m.movePerPositionMs * static_cast<uint32_t>(tube - 1);
  const uint32_t fallSeen = m.cylinderMs + m.fallMs + m.sensorMs;  // releaser down to egress

  const uint32_t outletToFree = time(TIMES_GRIPPER_WORK) / 2 + time(TIMES_SLIDER_WAIT);
  uint32_t outletAfterFree = 0;
  if (labelled) {
    outletAfterFree += time(TIMES_CYLINDER_WORK) + time(TIMES_VACCUM_WAIT) +
                       time(TIMES_CYLINDER_WORK) + time(TIMES_LABELING_WORK) + pasteHead +
                       time(TIMES_PASTER_WAIT) + pasteHead;
  }
  outletAfterFree += s.pacing.orderSettleMs + travel;  // to the tube
  // The commanded wait and the fall overlap, so only the longer counts; the default fall takes 80
  // + 30 + 3 = 113 ms.
  outletAfterFree += std::max(time(TIMES_CYLINDER_WORK), fallSeen) + time(TIMES_CAPTURE_WAIT);
  outletAfterFree += s.pacing.orderSettleMs + travel;  // back

  const uint32_t slider = time(TIMES_SLIDER_WORK);
  // Each half is cut to whole milliseconds: a slider time of 75 adds 37 + 75 + 37 = 149.
  const uint32_t supplyLoad =
      time(TIMES_STOPPER_WORK) + slider / 2 + slider + slider / 2 + time(TIMES_GRIPPER_WORK);
  return outletToFree + std::max(outletAfterFree, supplyLoad);
}

// --- console stand-in --------------------------------------------------------

CTwinConsole::CTwinConsole(CHandlerTwin& twin, const TwinLineSettings& settings)
    : options(settings.options), twin_(twin), times_(settings.times) {}

void CTwinConsole::SetSocketState(uint32_t state) {
  if (state != SOCKET_LOADED) {
    socket_.store(state);
    return;
  }
  // SOCKET_LOADED itself is never stored. The count before the increment is the pattern index, so
  // {true, false} fails the second device and passes the third. The result is stored before the
  // pulse so that whoever wakes on it reads the new state.
  const size_t n = static_cast<size_t>(programmed.fetch_add(1));
  socket_.store(n < pattern.size() && !pattern[n] ? SOCKET_FAIL : SOCKET_PASS);
  liner->PulseResult();
}

void CTwinConsole::PressStart() {
  ++starts;
  liner->Start();
}

void CTwinConsole::PressEmergency() {
  liner->Emergency();
}

bool CTwinConsole::Send(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  printed_ += bytes;
  // Only a call carrying exactly the feed command prints a label. The twin's lock is taken inside
  // this one, so that order must be kept.
  if (bytes == kLabelFeedCommand) twin_.FeedLabel();
  return true;
}

std::string CTwinConsole::Printed() const {
  std::lock_guard lock(mutex_);
  return printed_;
}

void CTwinConsole::Log(std::string_view text, int32_t level) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::to_string(level) + " " + std::string(text));
}

std::vector<std::string> CTwinConsole::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool CTwinConsole::Logged(const std::string& line) const {
  const auto lines = Lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// --- alarm recorder ------------------------------------------------------------

std::vector<uint32_t> CAlarmRecorder::Codes() const {
  std::lock_guard lock(mutex_);
  return codes_;
}

void CAlarmRecorder::AlarmStop(uint32_t code) {
  {
    // The lock ends with this block, so it is not held while the machine handles the alarm.
    std::lock_guard lock(mutex_);
    codes_.push_back(code);
  }
  m_->AlarmStop(code);
}

// --- the line ------------------------------------------------------------------

CTwinLine::CTwinLine(const TwinLineSettings& settings, HeadlessUiLoop& loop)
    : ui(loop),
      twin(settings.mechanics),
      runner(twin, cards, settings.scale),
      console(twin, settings),
      liner(console, LinerServices{cards, ui, TimerService::Instance(), Factory(settings), false}) {
  // Set only now because the console is constructed before the liner it points to.
  console.liner = &liner;
}

CTwinLine::~CTwinLine() {
  // Stops model time while all members still exist. The liner is declared last and so destroyed
  // first, before the recorders its sequences refer to.
  runner.Stop();
}

LinerWorkerFactory CTwinLine::Factory(const TwinLineSettings& settings) {
  LinerWorkerFactory f;
  if (settings.consoleWorkers) {
    AddHandlingWorkers(f, ui);
    // The capture keeps the original maker before the wrapper replaces it. Ownership goes to the
    // caller; the member only observes.
    f.supply = [this, make = f.supply](CLiner& l) {
      auto s = make(l);
      supply = dynamic_cast<CSupply*>(s.get());
      return s;
    };
    f.outlet = [this, make = f.outlet](CLiner& l) {
      auto o = make(l);
      outlet = dynamic_cast<COutlet*>(o.get());
      return o;
    };
    return f;
  }
  // Settings are captured by value, so the maker does not depend on the constructor's argument
  // staying alive.
  f.supply = [this, settings](CLiner& l) {
    supplyMachine = std::make_unique<CAlarmRecorder>(MakeLinerHandlingMachine(l, ui));
    auto s = std::make_unique<CSupply>(*supplyMachine, l);
    s->SetQueuePoll(settings.queuePollMs);
    s->SetWaitProbe(settings.probe);
    supply = s.get();
    return s;
  };
  f.outlet = [this, settings](CLiner& l) {
    outletMachine = std::make_unique<CAlarmRecorder>(MakeLinerHandlingMachine(l, ui));
    auto o = std::make_unique<COutlet>(*outletMachine, l);
    o->SetPacing(settings.pacing);
    o->SetWaitProbe(settings.probe);
    outlet = o.get();
    return o;
  };
  return f;
}

bool CTwinLine::PowerUp() {
  if (!runner.Start() || !liner.Init() || !liner.Takeoff()) return false;
  for (int i = 0; i < 5; ++i) liner.OnWindowTimer(CLiner::SUPERVISION_TIMER);  // InitMachine
  for (int i = 0; i < 5; ++i) liner.OnWindowTimer(CLiner::MOTORRESET_TIMER);   // reset released
  // Homing runs in model time on the runner's thread, so this is a real wait, unlike the timer
  // ticks driven by hand around it.
  if (!Until([&] { return liner.GetInput(IN_R_MOVE) && liner.GetInput(IN_R_HOME); })) return false;
  liner.OnWindowTimer(CLiner::HOMING_TIMER);
  return console.ready.load();
}

bool CTwinLine::Until(const std::function<bool()>& pred, int32_t timeoutMs) {
  return ui.RunUntil(pred, timeoutMs);
}

std::vector<uint32_t> CTwinLine::AlarmCodes() const {
  // Console workers create no recorders, hence the empty list.
  if (!supplyMachine || !outletMachine) return {};
  auto codes = supplyMachine->Codes();
  for (uint32_t c : outletMachine->Codes()) codes.push_back(c);
  return codes;
}

size_t CTwinLine::InTubes() const {
  size_t n = 0;
  for (int t = 1; t <= CHandlerTwin::kTubes; ++t) n += twin.TubeContents(t).size();
  return n;
}

void CTwinLine::PressCycleEnd() {
  console.cycleEnd = true;
  liner.SetStatus(STATUS_CYCLEEND, true);
}

bool CTwinLine::CycleEndAfter(int devices, int32_t timeoutMs) {
  return Until(
      [&] {
        // Checked on every evaluation, so the press may repeat; it just sets the same two flags
        // again.
        if (console.programmed.load() >= devices) PressCycleEnd();
        return console.runEnded.load() > 0;
      },
      timeoutMs);
}

}  // namespace taviro
