/*
 * Simulates a device handler in steps of one millisecond. The outputs drive cylinders and a
 * carriage; devices move from the input column over track, queue, entrance and socket to the
 * carriage and drop into one of the tubes, while a label head serves the carriage at position 1.
 * The wanted inputs are derived from that state, and sensor delays decide when they become
 * visible. Setting outputs only stores them, and nothing moves until the model time is advanced.
 * Public calls take the mutex, and the private helpers rely on it being held.
 */
#include "twin/HandlerTwin.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "core/IoPoints.h"

namespace taviro {

namespace {

constexpr uint32_t Bit(uint32_t point) {
  return 1u << point;
}

// Inputs that a fibre or head sensor reports after its response time; the drive
// signals and the panel switches follow at once.
constexpr uint32_t kSensedInputs = Bit(IN_QUEUE) | Bit(IN_INGRESS) | Bit(IN_LOAD) | Bit(IN_LABEL) |
                                   Bit(IN_EGRESS) | Bit(IN_PASTE_UP) | Bit(IN_PASTE_DOWN) |
                                   Bit(IN_VACUUM);

// Tube sensor input of tube 1..5 (ON while the tube is out).
constexpr uint32_t TubeInput(int tube) {
  // Tubes 1 to 4 use consecutive inputs, so tube 3 is IN_TUBE_PASS1 + 2; tube 5 has an input of
  // its own.
  return tube == 5 ? IN_TUBE_FAIL : IN_TUBE_PASS1 + static_cast<uint32_t>(tube - 1);
}

// Indexed by the value of TwinFault, so the order must follow the enum. The assertion below
// catches a wrong count but not a swapped pair.
constexpr const char* kFaultNames[] = {
    "queue-empty",    "socket-jam",  "not-pushed",    "label-missed", "r-alarm",
    "carriage-stall", "release-jam", "egress-missed", "push-missed",  "home-lost",
};
static_assert(std::size(kFaultNames) == static_cast<size_t>(TwinFault::Count));

}  // namespace

const char* TwinFaultName(TwinFault fault) {
  return fault < TwinFault::Count ? kFaultNames[static_cast<size_t>(fault)] : "?";
}

std::optional<TwinFault> ParseTwinFault(const std::string& name) {
  for (size_t i = 0; i < std::size(kFaultNames); ++i) {
    if (name == kFaultNames[i]) return static_cast<TwinFault>(i);
  }
  return std::nullopt;
}

CHandlerTwin::CHandlerTwin(const TwinMechanics& mechanics) : m_(mechanics) {
  homed_ = m_.startHomed;
  position_ = 1;
  labelsWaiting_ = m_.labelsAtStart;
  // -1 means that no change is pending for that input.
  changeSince_.fill(-1);
  // The inputs start out settled, with no sensor delay. The position and home state must be set
  // before this, because TargetInputs reads them.
  shown_ = TargetInputs();
}

// --- card side -------------------------------------------------------------

void CHandlerTwin::SetOutputs(uint32_t outputs) {
  // The next Step picks this up. A pulse set and cleared between two steps is never noticed.
  std::lock_guard lock(mutex_);
  outputs_ = outputs;
}

uint32_t CHandlerTwin::Inputs() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

void CHandlerTwin::Advance(uint32_t ms) {
  std::lock_guard lock(mutex_);
  // The lock is held for the whole run, so the outputs stay constant and other threads see only
  // the final state.
  for (uint32_t i = 0; i < ms; ++i) Step();
}

void CHandlerTwin::AdvanceTo(int64_t modelMs) {
  std::lock_guard lock(mutex_);
  while (now_ < modelMs) Step();
}

int64_t CHandlerTwin::Now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

// --- one model millisecond ------------------------------------------------

void CHandlerTwin::Stroke(Cylinder& c, bool command) {
  // Step calls this every millisecond, so an unchanged command must not restart the stroke.
  if (c.command == command) return;
  c.command = command;
  c.atEnd = false;
  // A cylinder reversed mid-stroke needs as long to come back as it went.
  c.doneAt = now_ + m_.cylinderMs;
}

// True in just one step per stroke, the one in which it ends, so callers can use it as an edge. It
// also sets atEnd, so it must be called even where the result is ignored, and it must stand first
// in a condition.
bool CHandlerTwin::Reached(Cylinder& c) {
  if (c.atEnd || now_ < c.doneAt) return false;
  c.atEnd = true;
  return true;
}

// Uses up a one-time fault and leaves a persistent one armed. Callers that block an action put it
// last in their condition, so a one-time fault is spent only on an action that would otherwise
// have happened.
bool CHandlerTwin::Take(TwinFault fault) {
  Fault& f = faults_[static_cast<size_t>(fault)];
  if (!f.armed) return false;
  if (!f.persistent) f.armed = false;
  return true;
}

void CHandlerTwin::Step() {
  // Outputs seen at now_ start their strokes at now_; what they cause happens
  // from the next millisecond on.
  const uint32_t rose = outputs_ & ~lastOutputs_;
  const uint32_t fell = ~outputs_ & lastOutputs_;

  Stroke(holder_, Out(OUT_HOLDER));
  Stroke(dropper_, Out(OUT_DROPPER));
  Stroke(stopper_, Out(OUT_STOPPER));
  Stroke(slider_, Out(OUT_SLIDER));
  Stroke(gripper_, Out(OUT_GRIPPER));
  Stroke(loader_, Out(OUT_LOADER));
  Stroke(releaser_, Out(OUT_RELEASER));
  Stroke(pickup_, Out(OUT_LABEL_PICKUP));
  Stroke(paste_, Out(OUT_LABEL_PASTE));
  // The label transfer is double acting: each side's valve drives it its way.
  if (Out(OUT_LB_TRANS_L) && !Out(OUT_LB_TRANS_R)) Stroke(transfer_, true);
  // With both valves on or both off, the transfer keeps its last direction.
  if (Out(OUT_LB_TRANS_R) && !Out(OUT_LB_TRANS_L)) Stroke(transfer_, false);

  if (rose & Bit(OUT_BUZZER)) ++counters_.beeps;

  // The vacuum takes a label when it comes on with the head already down.
  const bool vacuumOn = (rose & Bit(OUT_VACUUM)) != 0;
  const bool vacuumOff = (fell & Bit(OUT_VACUUM)) != 0;
  // There are two ways to a pick: the vacuum comes on with the head down, or, further below, the
  // head arrives with the vacuum already on.
  bool pickAttempt = vacuumOn && pickup_.Extended();

  lastOutputs_ = outputs_;
  ++now_;

  // Escapement: the holder clamps the column, the dropper lets the lowest go.
  if (Reached(holder_) && holder_.Retracted() && !input_.empty() && dropper_.Retracted()) {
    // One device now rests on the dropper. Each release clears this flag, so the holder has to
    // open again before the next device can fall.
    columnDown_ = true;
  }
  if (Reached(dropper_) && dropper_.Extended() && columnDown_ && !input_.empty() &&
      !Take(TwinFault::QueueEmpty)) {
    track_.emplace_back(now_ + m_.trackMs, input_.front());
    input_.pop_front();
    columnDown_ = false;
    ++counters_.released;
  }
  // A device whose time is up waits on the track until the queue place is free, and those behind
  // it wait too.
  if (!track_.empty() && track_.front().first <= now_ && !queued_) {
    queued_ = track_.front().second;
    track_.pop_front();
  }
  Reached(stopper_);
  if (stopper_.Extended() && queued_ && !passing_) {
    passing_.emplace(now_ + m_.passMs, *queued_);
    queued_.reset();
  }
  if (passing_ && passing_->first <= now_ && !entrance_) {
    entrance_ = passing_->second;
    passing_.reset();
  }

  // Socket.
  Reached(gripper_);
  const bool socketOpen = gripper_.Retracted();
  // Loading happens only in the step in which the slider arrives. A device that reaches the
  // entrance later waits for the next stroke.
  if (Reached(slider_) && slider_.Extended() && entrance_ && !socket_ && socketOpen &&
      !Take(TwinFault::SocketJam)) {
    socket_ = entrance_;
    entrance_.reset();
    ++counters_.loaded;
  }
  if (Reached(loader_) && loader_.Extended() && socket_ && socketOpen &&
      !Take(TwinFault::NotPushed)) {
    PutOnCarriage(*socket_);
    socket_.reset();
  }
  // The fault is only looked at here, not taken. The blower frees a device left by a one-time
  // fault but cannot move one held by a persistent fault.
  const Fault& stuck = faults_[static_cast<size_t>(TwinFault::NotPushed)];
  if (Out(OUT_BLOWER) && socket_ && socketOpen && !(stuck.armed && stuck.persistent)) {
    PutOnCarriage(*socket_);
    socket_.reset();
  }

  // Runs after the socket, so a device pushed in this millisecond is judged by where the carriage
  // stood before this step.
  CarriageStep(outputs_);

  // Label station.
  Reached(transfer_);
  Reached(paste_);
  if (Reached(pickup_) && pickup_.Extended() && Out(OUT_VACUUM)) pickAttempt = true;
  // An attempt without a waiting label is lost; a label fed afterwards needs a new one.
  if (pickAttempt && !headLabel_ && labelsWaiting_ > 0 && transfer_.Retracted() &&
      !Take(TwinFault::LabelNotPicked)) {
    headLabel_ = true;
    --labelsWaiting_;
    ++counters_.labelsPicked;
  }
  if (vacuumOff && headLabel_) {
    headLabel_ = false;
    // A label counts as pasted only with the paste cylinder down, the transfer over the carriage,
    // and a device standing at position 1. Otherwise it is lost, and the head is empty in both
    // cases.
    const bool overDevice =
        paste_.Extended() && transfer_.Extended() && carriage_ && !moving_ && position_ == 1;
    if (overDevice) {
      carriage_->labelled = true;
      ++counters_.labelsPasted;
    } else {
      ++counters_.labelsLost;
    }
  }

  // Releaser and egress.
  if (Reached(releaser_) && releaser_.Extended() && carriage_ && !moving_ && homed_ &&
      !Take(TwinFault::ReleaseJam)) {
    Drop();
  }
  for (auto it = falling_.begin(); it != falling_.end();) {
    if (it->at > now_) {
      ++it;
      continue;
    }
    // The egress sensor sits before the tube, so it sees the device even when the tube is missing
    // or full.
    if (it->seen) {
      egressUntil_ = now_ + m_.egressPulseMs;
      ++counters_.egressPulses;
    }
    Tube& tube = tubes_[it->tube - 1];
    if (!tube.present) {
      ++counters_.lost;
    } else if (tube.devices.size() >= m_.tubeCapacity) {
      // This stays set until the tube is pulled and keeps the egress input on all that time.
      tube.blocked = true;  // stands in the mouth, in front of the egress sensor
      ++counters_.lost;
    } else {
      tube.devices.push_back(it->device);
      ++counters_.dropped;
    }
    it = falling_.erase(it);
  }

  // Sensors follow their targets after their response time.
  const uint32_t target = TargetInputs();
  for (int b = 0; b < 32; ++b) {
    const uint32_t mask = Bit(b);
    if ((target & mask) == (shown_ & mask)) {
      // A target that swings back restarts the delay, so a change shorter than sensorMs never
      // shows. With sensorMs 5, a change first seen at 100 appears at 105.
      changeSince_[b] = -1;
      continue;
    }
    const uint32_t delay = (kSensedInputs & mask) ? m_.sensorMs : 0;
    if (changeSince_[b] < 0) changeSince_[b] = now_;
    if (now_ - changeSince_[b] >= delay) {
      shown_ ^= mask;
      changeSince_[b] = -1;
    }
  }
}

// The caller empties the socket either way, so a device that misses the carriage is gone and
// counts as lost.
void CHandlerTwin::PutOnCarriage(const TwinDevice& device) {
  ++counters_.pushedOff;
  if (!carriage_ && !moving_ && homed_ && position_ == 1 && !Take(TwinFault::PushMissed)) {
    carriage_ = device;
  } else {
    ++counters_.lost;  // the carriage was not under the socket
  }
}

// The carriage must hold a device. The tube is fixed by the position at this moment, and so is
// whether the egress sensor will see the fall.
void CHandlerTwin::Drop() {
  falling_.push_back({now_ + m_.fallMs, *carriage_, position_, !Take(TwinFault::EgressMissed)});
  carriage_.reset();
}

void CHandlerTwin::CarriageStep(uint32_t outputs) {
  // While reset is held, codes are ignored and the home position is unknown. This is also the only
  // place that ends a drive alarm.
  if (Out(OUT_MOTOR_RESET)) {
    inReset_ = true;
    alarm_ = false;
    moving_ = false;
    stalled_ = false;
    homed_ = false;
    return;
  }
  if (inReset_) {  // reset released: the drive homes on its own
    inReset_ = false;
    moving_ = true;
    target_ = 1;
    // Homing takes longer the further the carriage was from 1: from position 4 it adds three times
    // movePerPositionMs.
    arriveAt_ = now_ + m_.homingMs + m_.movePerPositionMs * (position_ - 1);
  }

  // The drive takes a code once it has stood for the latch time, so the bits
  // written one after another never start a move to a passing code.
  const uint32_t code = (outputs >> OUT_R_CMD0) & 0xF;
  if (code != codeCandidate_) {
    codeCandidate_ = code;
    codeSince_ = now_;
  } else if (code != codeLatched_ && now_ - codeSince_ >= m_.driveLatchMs) {
    // A latched code acts once. To order the same position again, another code such as 0 must
    // first stand for the latch time.
    codeLatched_ = code;
    if (code >= 1 && code <= kTubes) StartMove(static_cast<int>(code));
    if (code == 8) StartMove(1);  // the home order of the menu
  }

  // A stalled move never arrives by itself; it takes ClearFault, a reset or a new move.
  if (moving_ && !stalled_ && now_ >= arriveAt_) {
    moving_ = false;
    position_ = target_;
    homed_ = true;
  }
}

void CHandlerTwin::StartMove(int target) {
  // The code is already latched at this point, so an order given during an alarm is not made up
  // for later.
  if (alarm_) return;
  if (Take(TwinFault::RDriveAlarm)) {
    alarm_ = true;
    moving_ = false;
    return;
  }
  if (!moving_ && homed_ && position_ == target) return;
  // A move redirected on the way is timed from its old target: going to 4 and then sent to 2, it
  // counts two positions.
  const int from = moving_ ? target_ : position_;
  moving_ = true;
  target_ = target;
  stalled_ = Take(TwinFault::CarriageStall);
  arriveAt_ = now_ + m_.moveBaseMs + m_.movePerPositionMs * std::abs(from - target);
  ++counters_.moves;
}

// Gives what the sensors would show without delay; Step carries the visible inputs towards it.
uint32_t CHandlerTwin::TargetInputs() const {
  uint32_t in = 0;
  const bool atRest = homed_ && !moving_ && !inReset_;
  // This input is on while the carriage stands still, not while it moves.
  if (atRest && !alarm_) in |= Bit(IN_R_MOVE);
  if (alarm_) in |= Bit(IN_R_ALARM);
  // Only looked at and never taken, so even a one-time home-lost fault lasts until it is cleared.
  const Fault& homeLost = faults_[static_cast<size_t>(TwinFault::HomeLost)];
  if (atRest && position_ == 1 && !homeLost.armed) in |= Bit(IN_R_HOME);
  if (queued_) in |= Bit(IN_QUEUE);
  if (entrance_ || passing_) in |= Bit(IN_INGRESS);
  if (socket_) in |= Bit(IN_LOAD);
  if (carriage_) in |= Bit(IN_LABEL);
  bool egress = now_ < egressUntil_;
  for (const Tube& t : tubes_) egress = egress || t.blocked;
  if (egress) in |= Bit(IN_EGRESS);
  if (paste_.Retracted()) in |= Bit(IN_PASTE_UP);
  if (paste_.Extended()) in |= Bit(IN_PASTE_DOWN);
  if (headLabel_ && Out(OUT_VACUUM)) in |= Bit(IN_VACUUM);
  for (int t = 1; t <= kTubes; ++t) {
    if (!tubes_[t - 1].present) in |= Bit(TubeInput(t));
  }
  if (now_ < runUntil_) in |= Bit(IN_RUN);
  if (emergency_) in |= Bit(IN_EMER);
  return in;
}

// --- hands ---------------------------------------------------------------

void CHandlerTwin::AddDevices(uint32_t count) {
  std::lock_guard lock(mutex_);
  for (uint32_t i = 0; i < count; ++i) input_.push_back({nextId_++, false});
  // With holder and dropper both back, the column settles on the dropper at once. Otherwise the
  // next holder stroke has to bring it down.
  if (!input_.empty() && !holder_.Extended() && !dropper_.Extended()) columnDown_ = true;
}

uint32_t CHandlerTwin::DevicesInInput() const {
  std::lock_guard lock(mutex_);
  return static_cast<uint32_t>(input_.size());
}

void CHandlerTwin::PressRun() {
  std::lock_guard lock(mutex_);
  runUntil_ = now_ + m_.runPressMs;
}

void CHandlerTwin::SetEmergency(bool pressed) {
  std::lock_guard lock(mutex_);
  emergency_ = pressed;
}

void CHandlerTwin::PullTube(int tube) {
  std::lock_guard lock(mutex_);
  if (tube < 1 || tube > kTubes) return;
  // The devices and a blockage leave with the tube, so inserting it again gives an empty one.
  tubes_[tube - 1] = Tube{false, false, {}};
}

void CHandlerTwin::InsertTube(int tube) {
  std::lock_guard lock(mutex_);
  if (tube < 1 || tube > kTubes) return;
  tubes_[tube - 1].present = true;
}

void CHandlerTwin::FillTube(int tube) {
  std::lock_guard lock(mutex_);
  if (tube < 1 || tube > kTubes) return;
  // The filler devices have id 0. The next device dropped into this tube blocks it.
  Tube& t = tubes_[tube - 1];
  while (t.devices.size() < m_.tubeCapacity) t.devices.push_back({0, false});
}

void CHandlerTwin::InjectFault(TwinFault fault, bool persistent) {
  std::lock_guard lock(mutex_);
  if (fault >= TwinFault::Count) return;
  faults_[static_cast<size_t>(fault)] = {true, persistent};
  // A persistent alarm strikes at once, while a one-time alarm waits for the next move order.
  if (fault == TwinFault::RDriveAlarm && persistent) alarm_ = true;
}

void CHandlerTwin::ClearFault(TwinFault fault) {
  std::lock_guard lock(mutex_);
  if (fault >= TwinFault::Count) return;
  // Clearing r-alarm disarms the fault but leaves a raised alarm standing until the motor reset.
  faults_[static_cast<size_t>(fault)] = {};
  if (fault == TwinFault::CarriageStall && stalled_) {  // the carriage gets free and goes on
    stalled_ = false;
    arriveAt_ = now_ + m_.moveBaseMs;
  }
  // The releaser's stroke has already ended and will not be reported again, so the jammed device
  // has to be dropped here.
  if (fault == TwinFault::ReleaseJam && releaser_.Extended() && carriage_ && !moving_ && homed_) {
    Drop();
  }
}

void CHandlerTwin::ClearFaults() {
  // ClearFault locks for itself, so no lock is held here, and a step may run between two faults.
  for (size_t i = 0; i < faults_.size(); ++i) ClearFault(static_cast<TwinFault>(i));
}

void CHandlerTwin::PutDeviceOnSocket() {
  std::lock_guard lock(mutex_);
  if (!socket_) socket_ = TwinDevice{nextId_++, false};
}

void CHandlerTwin::FeedLabel() {
  std::lock_guard lock(mutex_);
  ++labelsWaiting_;
  ++counters_.labelsFed;
}

// --- observation ---------------------------------------------------------

std::vector<TwinDevice> CHandlerTwin::TubeContents(int tube) const {
  std::lock_guard lock(mutex_);
  if (tube < 1 || tube > kTubes) return {};
  return tubes_[tube - 1].devices;
}

bool CHandlerTwin::TubePresent(int tube) const {
  std::lock_guard lock(mutex_);
  return tube >= 1 && tube <= kTubes && tubes_[tube - 1].present;
}

TwinCounters CHandlerTwin::Counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

int CHandlerTwin::CarriagePosition() const {
  std::lock_guard lock(mutex_);
  // 0 stands for a carriage that is moving or has not found home.
  return homed_ && !moving_ ? position_ : 0;
}

bool CHandlerTwin::Lamp1() const {
  std::lock_guard lock(mutex_);
  return Out(OUT_LAMP1);
}
bool CHandlerTwin::Lamp3() const {
  std::lock_guard lock(mutex_);
  return Out(OUT_LAMP3);
}
bool CHandlerTwin::Buzzer() const {
  std::lock_guard lock(mutex_);
  return Out(OUT_BUZZER);
}
bool CHandlerTwin::Vibrator() const {
  std::lock_guard lock(mutex_);
  return Out(OUT_VIBRATOR);
}

// --- command interface ---------------------------------------------------

std::string CHandlerTwin::Command(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  auto tubeArg = [&](int& tube) {
    return static_cast<bool>(in >> tube) && tube >= 1 && tube <= kTubes;
  };

  if (verb == "help") {
    return "devices N | run | emer on|off | pull T | insert T | fill T | "
           "fault NAME [once|always] | clear NAME|all | label | tubes | status";
  }
  if (verb == "devices") {
    long count = -1;
    if (!(in >> count) || count < 0 || count > 100000)
      return "error: devices needs a count 0..100000";
    AddDevices(static_cast<uint32_t>(count));
    // The count is read under a second lock, so steps run in between may already have released
    // some devices.
    return "ok: " + std::to_string(DevicesInInput()) + " in the input tube";
  }
  if (verb == "run") {
    PressRun();
    return "ok";
  }
  if (verb == "emer") {
    std::string state;
    in >> state;
    if (state != "on" && state != "off") return "error: emer needs on or off";
    SetEmergency(state == "on");
    return "ok";
  }
  if (verb == "pull" || verb == "insert" || verb == "fill") {
    int tube = 0;
    if (!tubeArg(tube)) return "error: " + verb + " needs a tube 1..5";
    if (verb == "pull") PullTube(tube);
    if (verb == "insert") InsertTube(tube);
    if (verb == "fill") FillTube(tube);
    return "ok";
  }
  if (verb == "fault" || verb == "clear") {
    // If the line ends after the name, how keeps its value, so a fault is armed once by default.
    std::string name, how = "once";
    in >> name >> how;
    if (verb == "clear" && name == "all") {
      ClearFaults();
      return "ok";
    }
    const auto fault = ParseTwinFault(name);
    if (!fault) {
      std::string names;
      for (const char* n : kFaultNames) names += std::string(names.empty() ? "" : ", ") + n;
      return "error: unknown fault '" + name + "' (" + names + ")";
    }
    if (verb == "clear") {
      ClearFault(*fault);
      return "ok";
    }
    if (how != "once" && how != "always") return "error: fault takes once or always";
    InjectFault(*fault, how == "always");
    return "ok";
  }
  if (verb == "label") {
    FeedLabel();
    return "ok";
  }
  // The verbs above go through public methods that lock for themselves, so the lock is taken only
  // for what is left.
  std::lock_guard lock(mutex_);
  return CommandLocked(verb.empty() ? line : verb);
}

// The caller holds the mutex. An answer to tubes such as 1:3 2:0 3:- 4:50! 5:0 means that tube 3
// is out and tube 4 is blocked.
std::string CHandlerTwin::CommandLocked(const std::string& verb) {
  std::ostringstream out;
  if (verb == "tubes") {
    for (int t = 1; t <= kTubes; ++t) {
      const Tube& tube = tubes_[t - 1];
      out << (t > 1 ? " " : "") << t << ':';
      if (tube.present) {
        out << tube.devices.size() << (tube.blocked ? "!" : "");
      } else {
        out << '-';
      }
    }
    return out.str();
  }
  if (verb == "status") {
    out << "input=" << input_.size() << " queue=" << (queued_ ? 1 : 0)
        << " socket=" << (socket_ ? 1 : 0) << " carriage=" << (homed_ && !moving_ ? position_ : 0)
        << (carriage_ ? "+device" : "") << " lamp1=" << Out(OUT_LAMP1)
        << " lamp3=" << Out(OUT_LAMP3) << " buzzer=" << Out(OUT_BUZZER)
        << " vibrator=" << Out(OUT_VIBRATOR) << " released=" << counters_.released
        << " dropped=" << counters_.dropped << " lost=" << counters_.lost
        << " labels=" << counters_.labelsPasted;
    return out.str();
  }
  return "error: unknown command '" + verb + "' (try help)";
}

}  // namespace taviro
