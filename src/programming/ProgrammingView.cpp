/*
 * Takes each device in the socket from loaded to a result. SuperviseSocket finds SOCKET_LOADED on
 * a tick, calls StartProgramming and moves the socket to SOCKET_INSERTION; from then on it watches
 * the time and, in simulation, counts down to a pass. Pg4uw's result comes through OnRemoteEvent
 * to ProgramResult, which counts it and stores it with SetSocketState. On that link a timer
 * repeats the run command until some event arrives. VIEWSTATE_PROGRAMMING bars a second start
 * until a result or time-out clears it, and ProgramResult counts only while SOCKET_INSERTION is
 * set.
 */
#include "programming/ProgrammingView.h"

#include <fcntl.h>
#include <semaphore.h>

#include <cstdarg>
#include <cstdio>

#include "platform/Clock.h"
#include "platform/Trace.h"
#include "programming/LinerMachine.h"  // STATUS_PILOT, and keeps the adapter compiling

namespace taviro {

namespace {

constexpr uint32_t kSocketBits = 0x3F;
constexpr uint32_t kFinalResult = SOCKET_PASS | SOCKET_FAIL | SOCKET_TIMEOUT;
constexpr uint32_t kCountWrap = 99'999;  // counts restart once the pass count is above it

// ~bits + 1 is the two's complement negative, which shares only the lowest set bit with bits: 0x06
// gives 0x02, and 0 gives 0.
uint32_t LowestBit(uint32_t bits) {
  return bits & (~bits + 1);
}

}  // namespace

CProgrammingView::CProgrammingView(ProgrammingServices services) : services_(std::move(services)) {}

CProgrammingView::~CProgrammingView() {
  // The timer's handler holds a bare this, so it must be gone before the view is.
  StopRemoteTimer();
  remote_.reset();  // before the view's other parts: its events come here
}

int64_t CProgrammingView::Now() const {
  return services_.now ? services_.now() : Clock::NowMs();
}

// Text beyond 255 characters is cut off.
void CProgrammingView::Log(int32_t level, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  services_.log.Log(text, level);
}

void CProgrammingView::SetConsoleState(uint32_t bits, bool on) {
  if (on) {
    consoleState_.fetch_or(bits);
  } else {
    consoleState_.fetch_and(~bits);
  }
}

bool CProgrammingView::Simulating() const {
  return (services_.machine.GetStatus() & STATUS_PILOT) != 0 ||
         (services_.settings.options & INTERFACE_SKIP_PROGRAM) != 0;
}

// --- programmer link ----------------------------------------------------------

void CProgrammingView::OpenRemoteLink(std::unique_ptr<CRemotelib> link, const Profile& profile,
                                      std::function<void()> progressRepaint) {
  serial_ = nullptr;
  remote_.reset();
  remote_ = std::move(link);
  const int32_t interval = ReadProcessInterval(profile);
  if (remote_ != nullptr && remote_->Init(this)) {
    remote_->Listen(ReadRemotePort(profile), ReadRemoteAddress(profile));
    remote_->SubclassProgress(std::move(progressRepaint));
    remote_->StartPoll(interval);  // an interval below 1 polls never
  }
  // Set even without a usable link: StartProgramming then still takes the remote branch, and its
  // unanswered runs can end in ALARM_REMOTE_INTERVAL.
  SetConsoleState(VIEWSTATE_REMOTE, true);
  SetConsoleState(VIEWSTATE_PROJECT, false);
  Trace("==== Open remote control(%d) ====\r\n", interval);
}

void CProgrammingView::UseSerialLink(ISerialProgramming* serial) {
  remote_.reset();
  serial_ = serial;
  SetConsoleState(VIEWSTATE_REMOTE, false);
}

void CProgrammingView::ConnectPg4uw(const Profile& profile) {
  if ((ConsoleState() & VIEWSTATE_REMOTE) != 0 && remote_ != nullptr) {
    remote_->Launch(FindPg4uwProgram(profile));
  }
}

void CProgrammingView::StartPg4uwAtStartup(const Profile& profile) {
  if ((ConsoleState() & VIEWSTATE_REMOTE) != 0) {
    ConnectPg4uw(profile);
    return;
  }
  // A running control program holds its instance semaphore.
  constexpr char kInstance[] = "/Pg4uwControlProgramForProgrammers";
  // O_EXCL makes creation the test: it succeeds only if no semaphore has this name. The probe is
  // unlinked below, or the next start would take it for a running program.
  sem_t* instance = sem_open(kInstance, O_CREAT | O_EXCL, 0600, 0);
  if (instance == SEM_FAILED) return;  // it exists: already running
  sem_close(instance);
  sem_unlink(kInstance);
  const std::string program = FindPg4uwProgram(profile);
  if (SpawnProgram(program, {}) == 0) {
    Log(LOG_FAILURE, "File %s not found! \r\nIt's can not be run.\r\n", program.c_str());
  }
}

// --- socket ---------------------------------------------------------------------

void CProgrammingView::SetSocketState(uint32_t state) {
  // A word with no socket bit left after masking changes nothing, so 0 cannot be stored here.
  state &= kSocketBits;
  if (state == 0) return;
  services_.display.ShowSocketPicture(LowestBit(state));
  // Replaces the whole word, so storing a result also ends SOCKET_INSERTION.
  socketState_.store(state);
  const double elapsed = static_cast<double>(Now() - programmingStart_.load()) / 1000.0;
  char text[96] = "";
  // Matches exact values: a word with several bits set gets a picture but no log line.
  switch (state) {
    case SOCKET_PASS:
      if ((services_.settings.options & INTERFACE_SKIP_PROGRAM) != 0) {
        std::snprintf(text, sizeof text, "ZIF > Programming... SKIP\r\n\r\n");
      } else {
        std::snprintf(text, sizeof text, "ZIF > Programming... OK(%.2fsec)\r\n\r\n", elapsed);
      }
      break;
    case SOCKET_FAIL:
      std::snprintf(text, sizeof text, "ZIF > Programming... FAIL(%.2fsec)\r\n\r\n", elapsed);
      break;
    case SOCKET_INSERTION:
      std::snprintf(text, sizeof text, "ZIF > Insertion.\r\n");
      break;
    case SOCKET_TIMEOUT:
      std::snprintf(text, sizeof text, "ZIF > Programming... TIMEOUT(%.2fsec)\r\n\r\n", elapsed);
      break;
    default:
      break;
  }
  // Pulsed after the store, so that a thread woken by it already reads the final state.
  if ((state & kFinalResult) != 0) services_.machine.PulseResult();
  if (text[0] != '\0') services_.log.Log(text, LOG_INFO);
}

// True once a run is under way. On false SuperviseSocket leaves the socket at SOCKET_LOADED and
// tries again at its next call.
bool CProgrammingView::StartProgramming() {
  if ((ConsoleState() & VIEWSTATE_PROGRAMMING) != 0) return false;
  if ((ConsoleState() & VIEWSTATE_REMOTE) != 0) {
    const int32_t op = services_.settings.selectedOperation;
    if (op < OP_VERIFY) {
      Log(LOG_FAILURE, "Remote command : unknow\r\n");
      return false;
    }
    // Must be on while the remote timer runs: OnRemoteIntervalTimer repeats no command without it.
    SetConsoleState(VIEWSTATE_PROGRAMMING, true);
    remoteRetries_ = 0;
    StartRemoteTimer();
    // Whether or not the command went out: the remote timer repeats it.
    if (remote_ != nullptr) remote_->Run(op);
    return true;
  }
  SetConsoleState(VIEWSTATE_PROGRAMMING, true);
  if (serial_ != nullptr) serial_->SendProgramCommand();
  return true;
}

void CProgrammingView::SuperviseSocket() {
  const bool simulate = Simulating();
  const uint32_t state = socketState_.load();
  if ((state & SOCKET_INSERTION) == 0) {
    if ((state & SOCKET_LOADED) != 0) {
      if (!simulate) {
        if (StartProgramming()) {
          SetSocketState(SOCKET_INSERTION);
          programmingStart_.store(Now());
        }
      } else {
        simulationCount_ = Time(TIMES_PROGRAM_SIMULATE);
        SetSocketState(SOCKET_INSERTION);
        programmingStart_.store(Now());
      }
    }
  } else {
    const int64_t elapsedMs = Now() - programmingStart_.load();
    // Whole seconds are compared: with a limit of 10, 10,999 ms still passes as 10 and 11,000 ms
    // is a time-out.
    if (elapsedMs / 1000 > Time(TIMES_PGM_TIMEOUT)) {
      const double seconds = static_cast<double>(elapsedMs) / 1000.0;
      // Leaves the socket at SOCKET_FAIL, so the next tick does not time the same device out
      // again.
      ProgramResult(SOCKET_TIMEOUT);
      const uint32_t limit = static_cast<uint32_t>(Time(TIMES_PROGRAM_DEFECT));
      if (limit == 0) {
        Log(LOG_FAILURE, "Program timeover : %.2f(sec) \r\n\r\n", seconds);
      } else if (++timeoutDefects_ < limit) {
        Log(LOG_FAILURE, "Program timeover : %.2f(sec) \r\n\r\n", seconds);
      } else {
        Log(LOG_FAILURE, "Program timeover defected : %02d \r\n\r\n", timeoutDefects_);
        timeoutDefects_ = 0;
        services_.machine.AlarmStop(ALARM_TIMEOUT_DEFECT);
      }
    }
  }
  // Reads the state afresh, so the tick that starts a simulation already counts: a count of 3
  // passes on the second tick after it. The pass skips ProgramResult and therefore leaves the
  // counters alone.
  if (simulate && (socketState_.load() & SOCKET_INSERTION) != 0 && simulationCount_ != 0) {
    if (--simulationCount_ == 0) SetSocketState(SOCKET_PASS);
  }
}

void CProgrammingView::ProgramResult(uint32_t result) {
  // Cleared before the check below, so a result without a device still lets the next start
  // through.
  SetConsoleState(VIEWSTATE_PROGRAMMING, false);
  if ((socketState_.load() & SOCKET_INSERTION) == 0) return;  // no device being programmed
  // The pass count can reach 100,000; the next result then clears both counts before it is added,
  // so a pass shows 1.
  if (counts_.pass > kCountWrap) counts_.pass = counts_.fail = 0;
  if ((result & SOCKET_PASS) != 0) {
    services_.display.ShowPassCount(++counts_.pass);
    SetSocketState(SOCKET_PASS);
    socketDefects_ = 0;
    timeoutDefects_ = 0;
  } else {
    services_.display.ShowFailCount(++counts_.fail);
    SetSocketState(SOCKET_FAIL);
    // Time-outs have their own count in SuperviseSocket and must not add to the socket defects as
    // well.
    if ((result & SOCKET_TIMEOUT) != 0) return;
    const uint32_t limit = static_cast<uint32_t>(Time(TIMES_PROGRAM_DEFECT));
    if (limit != 0 && ++socketDefects_ >= limit) {
      socketDefects_ = 0;
      Log(LOG_FAILURE, "ZIF defected : %02d\r\n\r\n", limit);
      services_.machine.AlarmStop(ALARM_SOCKET_DEFECT);
    }
  }
  SetConsoleState(VIEWSTATE_COUNTED, true);
}

void CProgrammingView::CountDownTarget() {
  // Besides meaning "no target", 0 must stop here because the unsigned count would wrap. Going
  // from 1 to 0 ends the cycle once.
  if (counts_.target == 0) return;
  services_.display.ShowTarget(--counts_.target);
  if (counts_.target == 0) services_.display.EndCycleByTarget();
}

void CProgrammingView::StartRemoteTimer() {
  remoteTimerRunning_ = true;
  services_.ui.SetTimer(this, REMOTEINTERVAL_TIMER, services_.remoteIntervalMs,
                        [this](uint32_t) { OnRemoteIntervalTimer(); });
}

void CProgrammingView::StopRemoteTimer() {
  services_.ui.KillTimer(this, REMOTEINTERVAL_TIMER);
  remoteTimerRunning_ = false;
}

void CProgrammingView::OnRemoteIntervalTimer() {
  // The window timer is periodic; killing it first makes each expiry a single shot, and only the
  // restart at the end arms it again.
  StopRemoteTimer();
  const uint32_t taken = remoteRetries_++;
  // With a limit of 3, the first four expiries send the command again (taken 0 to 3) and the fifth
  // raises the alarm.
  if (taken > static_cast<uint32_t>(Time(TIMES_PROGRAM_DEFECT))) {
    Log(LOG_FAILURE, "Remote interval defected! \r\n");
    remoteRetries_ = 0;
    services_.machine.AlarmStop(ALARM_REMOTE_INTERVAL);
    return;
  }
  if ((ConsoleState() & VIEWSTATE_PROGRAMMING) == 0) {
    Log(LOG_FAILURE, "unknow operation(%d). \r\n", static_cast<int>(ConsoleState()));
    return;
  }
  // The programming time-out counts from the latest run command, not from the first.
  programmingStart_.store(Now());
  const int32_t op = services_.settings.selectedOperation;
  // The setting may have changed since StartProgramming checked it; a value below OP_VERIFY goes
  // out as OP_PROGRAM.
  if (remote_ != nullptr) remote_->Run(op < OP_VERIFY ? OP_PROGRAM : op);
  // After REMOTE_BUSY silence is normal until the result, so no further repeat is armed.
  if (!programmerBusy_) StartRemoteTimer();
  Trace("|||| REMOTEINTERVAL_TIMER : %d, T(OFF->ON) ||||\r\n", static_cast<int>(remoteRetries_));
}

// --- Pg4uw events -------------------------------------------------------------------

void CProgrammingView::OnRemoteEvent(uint32_t code, std::string_view text) {
  Trace("REMOTE >> CMD(%d) - %.*s\r\n", static_cast<int>(code), static_cast<int>(text.size()),
        text.data());
  // Any event, even one with an unknown code, counts as a reply and ends the repeats.
  if (remoteTimerRunning_) {
    StopRemoteTimer();
    remoteRetries_ = 0;
  }
  switch (code) {
    case REMOTE_BUSY:
      programmerBusy_ = true;
      SetConsoleState(VIEWSTATE_PROGRAMMING, true);
      break;
    case REMOTE_RESULT: {
      // A result that arrives after a time-out has cleared the bit is not counted a second time.
      if ((ConsoleState() & VIEWSTATE_PROGRAMMING) != 0) {
        const bool pass = text == "GOOD";  // sent for operation result 1 only
        ProgramResult(pass ? SOCKET_PASS : SOCKET_FAIL);
        if (pass) CountDownTarget();
      }
      programmerBusy_ = false;
      SetConsoleState(VIEWSTATE_PROGRAMMING, false);
      IWorkReport* report = services_.report;
      // On a new day the counts, with this result in them, go to the old row first;
      // BeginWorkReport may then overwrite counts_ with those of today's row.
      if (report != nullptr && report->RecordDay() != Clock::Today().day) {
        report->SaveWorkReport(project_, counts_);
        report->BeginWorkReport(project_, counts_);
      }
      break;
    }
    case REMOTE_LOADRESULT:
      services_.display.ShowProject(project_.name);
      SetConsoleState(VIEWSTATE_PROJECT, true);
      // Shows the device name read from the project file, through the same path as one sent by
      // Pg4uw.
      OnRemoteEvent(REMOTE_DEVICE, project_.deviceName);
      if (services_.report != nullptr && services_.report->BeginWorkReport(project_, counts_)) {
        services_.display.ShowPassCount(counts_.pass);
        services_.display.ShowFailCount(counts_.fail);
      }
      break;
    case REMOTE_READY:
      services_.display.FlashReadyLed(200);
      break;
    case REMOTE_DEVICE:
      services_.display.ShowDevice(text);
      break;
    case REMOTE_CHECKSUM:
      services_.display.ShowChecksum(text);
      project_.checksum = text;
      break;
    default:
      break;
  }
}

void CProgrammingView::OnProjectSelected(const std::string& name, const std::string& path,
                                         uint32_t tubeLength) {
  // A refused load leaves project_ as it was. An accepted one is stored now, but its name is shown
  // only at REMOTE_LOADRESULT.
  if (remote_ == nullptr || !remote_->LoadProject(path)) return;
  project_.name = name;
  project_.path = path;
  // Project paths may come from either world: both separators end a folder.
  const size_t slash = path.find_last_of("/\\");
  // "jobs\a/b.prj" gives "b.prj"; a path ending in a separator gives an empty name.
  project_.fileName = slash == std::string::npos ? path : path.substr(slash + 1);
  project_.deviceName = Profile(path).GetString("FIRST", "Name", "unknow", 50);
  services_.display.SetTubeLength(tubeLength);
}

}  // namespace taviro
