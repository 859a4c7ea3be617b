/*
 * Loads the remote-control library, runs the server Pg4uw connects to, sends it commands and
 * decodes the status lines that come back. Init has to succeed before Listen or StartPoll can do
 * anything; Close takes the link down again. Received text passes from the library's callback
 * through SplitCallbackText and UiLoop::Send to OnRemoteLine and Parse, whose handlers update
 * state_, the progress bar and the event target. Commands return once they are sent, and their
 * outcome arrives later as such lines. The two directions meet in state_: Run needs a good load
 * result, and CloseApp refuses while busy is set.
 */
#include "programming/Remotelib.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "config/Settings.h"
#include "platform/Paths.h"
#include "platform/Trace.h"

// Handed to posix_spawn, so a started program inherits the console's environment.
extern char** environ;

namespace taviro {

namespace {

// Process-wide, because the library's callbacks carry no context.
std::atomic<bool> g_linkFlag{false};
// Set by Init and cleared by Close. The callbacks load it once into a local and do nothing when it
// is null.
std::atomic<CRemotelib*> g_instance{nullptr};

constexpr char kDisconnected[] = "disconnected the Remote-Control!\r\n";
constexpr char kProjectHeader[] = "PG4UW SW configuration PRJ file";
constexpr int32_t kLogDefaultColour = 0;  // no level: the console log's default colour

bool IsControlOrBlank(char c) {
  // The cast keeps bytes from 0x80 up out of the range; as a signed char they would be negative
  // and count as control characters.
  return static_cast<unsigned char>(c) <= 32;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsControlOrBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsControlOrBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool Contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

// The text right after the first `prefix`; the caller knows it is there.
std::string_view After(std::string_view text, std::string_view prefix) {
  return text.substr(text.find(prefix) + prefix.size());
}

// The leading decimal number (blanks skipped, optional sign), saturated to 32 bits.
int32_t LeadingNumber(std::string_view text, int base = 10) {
  // Reading stops at the first character that is no digit of the base, so "40%" gives 40 and a
  // text without a leading number gives 0.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (base == 16 && i + 1 < text.size() && text[i] == '0' && (text[i + 1] | 0x20) == 'x') i += 2;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit = c >= '0' && c <= '9'                                   ? c - '0'
                : base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                                       : -1;
    if (digit < 0) break;
    // The cap at 2^32 on each step keeps value * base + digit far inside 64 bits however many
    // digits follow. The final clamp then brings the result into the int32 range, so "9999999999"
    // becomes 2147483647.
    value = std::min<int64_t>(value * base + digit, int64_t{1} << 32);
  }
  value = negative ? -value : value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// One field of a progress line: prefix, value, blank. Searches `rest` and
// moves it past the blank; false when the prefix or the blank is missing.
bool NextField(std::string_view& rest, std::string_view prefix, std::string_view& value) {
  // With "optype:5 progress:40 opbusy:1 x" and the prefix "optype:", value becomes "5" and rest
  // "progress:40 opbusy:1 x". The blank is required, so a value that ends the text does not count
  // as a field. On failure rest and value stay as they were.
  const size_t at = rest.find(prefix);
  if (at == std::string_view::npos) return false;
  std::string_view after = rest.substr(at + prefix.size());
  const size_t blank = after.find(' ');
  if (blank == std::string_view::npos) return false;
  value = after.substr(0, blank);
  rest = after.substr(blank + 1);
  return true;
}

std::string Format(const char* format, va_list args) {
  va_list copy;
  // The first vsnprintf uses up its argument list, so it gets a copy and args stays fresh for a
  // second pass when the text does not fit in 512 bytes.
  va_copy(copy, args);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
  // One extra character leaves room for the terminator vsnprintf writes; the resize below drops it
  // again.
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace

CRemotelib::CRemotelib(UiLoop& loop, ILogSink& log, TimerService& timers, RemotelibOptions options)
    : loop_(loop), log_(log), timers_(timers), options_(std::move(options)) {
  g_linkFlag.store(false);
}

CRemotelib::~CRemotelib() {
  Close();
}

bool CRemotelib::LinkFlag() {
  return g_linkFlag.load();
}

bool CRemotelib::Init(IRemoteEvents* target) {
  // An earlier library and its poll go first, so nothing from them runs while the fields below are
  // reset. The device texts, checksum, last result and load result are not reset and carry over a
  // second Init.
  UnloadLibrary();
  lastLine_.clear();
  lastViewLine_.clear();
  port_ = DEFAULT_PORT;
  address_ = DEFAULT_ADDRESS;
  state_.percent = 0;
  state_.operationType = OP_NONE;
  state_.logText.clear();
  state_.busy = 0;
  state_.readyState = READY_NO;
  target_.store(target);
  closing_.store(false);
  g_instance.store(this);

  if (!LoadLibrary()) {
    Log(LOG_LINK, "Load Dll functions failure.\r\n");
    g_linkFlag.store(false);
    return false;
  }
  // The 60 ms timer resolution the link asks for is what Linux timers give anyway.
  g_linkFlag.store(true);
  return true;
}

bool CRemotelib::LoadLibrary() {
  void* handle = dlopen(options_.library.c_str(), RTLD_NOW | RTLD_LOCAL);
  // A bare name that the standard search did not find gets a second try beside the program; a name
  // with a '/' was already tried as a path.
  if (handle == nullptr && options_.library.find('/') == std::string::npos) {
    handle = dlopen((Paths::ProgramDir() / options_.library).c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (handle == nullptr) return false;
  // The addresses are collected in a local table and the lookup stops at the first missing name.
  // Members are written after all were found, which gives the rule the other methods rely on: a
  // non-null handle_ means every pointer in api_ can be called.
  RemoteApi api;
  bool complete = true;
#define TAVIRO_REMOTELB_LOOKUP(name)                                       \
  if (complete) {                                                          \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle, #name)); \
    complete = api.name != nullptr;                                        \
  }
  TAVIRO_REMOTELB_FUNCTIONS(TAVIRO_REMOTELB_LOOKUP)
#undef TAVIRO_REMOTELB_LOOKUP
  if (!complete) {
    dlclose(handle);  // nothing of a partly loaded library is ever called
    return false;
  }
  handle_ = handle;
  api_ = api;
  return true;
}

void CRemotelib::UnloadLibrary() {
  // The poll tick calls through api_ without checking handle_, so the timer is cancelled before
  // the table is cleared.
  if (pollTimer_ != 0) timers_.Cancel(pollTimer_);
  pollTimer_ = 0;
  if (handle_ == nullptr) return;
  auto closeServer = api_.MakeClientServertCloseConnectionAndFree;
  if (loop_.IsLoopThread()) {
    // The server thread may be inside a Send to this very thread: keep
    // serving while it winds down.
    Event done;
    std::thread closer([&] {
      closeServer();
      done.Set();
    });
    Event* events[] = {&done};
    loop_.WaitAnyServing(events);
    // The wait can end while the thread is still returning from done.Set(). Joining keeps done
    // alive until the thread is finished with it.
    closer.join();
  } else {
    closeServer();
  }
  // Comes after the server was closed, because unloading unmaps the code the library's own thread
  // runs.
  dlclose(handle_);
  handle_ = nullptr;
  api_ = {};
}

void CRemotelib::Listen(std::string_view port, std::string_view address) {
  // Stored even when no library is loaded, since Launch passes both texts to Pg4uw on its command
  // line.
  port_ = port;
  address_ = address;
  if (handle_ == nullptr) return;
  api_.CreateServerAndMakeListenToClients(&CRemotelib::OnLibraryLine, nullptr,
                                          &CRemotelib::OnLibraryConnect,
                                          &CRemotelib::OnLibraryDisconnect, port_.c_str());
}

std::string CRemotelib::BoundPort() const {
  char text[32] = "";
  if (handle_ == nullptr || api_.GetCurrentPort(text, sizeof text) == 0) return {};
  return text;
}

void CRemotelib::SubclassProgress(std::function<void()> repaint) {
  progress_.Install(std::move(repaint));
}

bool CRemotelib::StartPoll(int32_t intervalMs) {
  if (intervalMs < 1 || handle_ == nullptr) return false;
  // Replaces a running poll, so at most one timer exists per link and pollTimer_ names it; 0
  // stands for none.
  if (pollTimer_ != 0) timers_.Cancel(pollTimer_);
  pollTimer_ =
      timers_.StartPeriodic(static_cast<uint32_t>(intervalMs), &CRemotelib::OnPollTick, this);
  return pollTimer_ != 0;
}

void CRemotelib::OnPollTick(void* context) {
  auto* self = static_cast<CRemotelib*>(context);
  // Runs on the timer thread. Without a connected client the tick passes without sending anything.
  if (g_linkFlag.load() && self->api_.ServerHasConnectedClient() != 0) {
    self->api_.SEND_CMD_GetProgStatus();
  }
}

void CRemotelib::Close() {
  CRemotelib* self = this;
  // The exchange clears the global pointer only if it still names this object, so closing one link
  // leaves another's registration alone.
  g_instance.compare_exchange_strong(self, nullptr);
  // Must precede UnloadLibrary, which keeps serving Sends while the server winds down. Lines
  // delivered during that time are then dropped by OnRemoteLine, and no event reaches a view that
  // is going away.
  closing_.store(true);
  target_.store(nullptr);
  progress_.Uninstall();
  UnloadLibrary();
  ReapChildren();
}

// --- callbacks (library thread) ---------------------------------------------

std::vector<std::string> CRemotelib::SplitCallbackText(const char* text) {
  // Zero-filled and one byte longer than the limit, so the text stays terminated even when strncpy
  // cuts it at kCallbackLimit.
  char buffer[kCallbackLimit + 1] = {};
  if (text != nullptr) std::strncpy(buffer, text, kCallbackLimit);
  std::vector<std::string> lines;
  char* line = buffer;
  while (line != nullptr) {
    char* separator = std::strchr(line, '\r');
    // A line feed separates only when no carriage return is left in the remaining text: "a\nb\rc"
    // gives "a\nb" and "c".
    if (separator == nullptr) separator = std::strchr(line, '\n');
    char* next = nullptr;
    if (separator != nullptr) {
      // The separator and the whole run of control characters behind it.
      char* p = separator;
      while (*p != '\0' && IsControlOrBlank(*p)) *p++ = '\0';
      // Separators at the end start no further line, so "one\r\n\r\ntwo\r\n" gives "one" and
      // "two". A null or empty text still gives one empty line.
      if (*p != '\0') next = p;
    }
    lines.emplace_back(line);
    line = next;
  }
  return lines;
}

void CRemotelib::OnLibraryLine(const char* text) {
  CRemotelib* self = g_instance.load();
  if (self == nullptr) return;
  for (const std::string& line : SplitCallbackText(text)) {
    // The lambda refers to line by reference, so this depends on Send returning only after the
    // lambda has run.
    self->loop_.Send([self, &line] { self->OnRemoteLine(line); });
  }
}

void CRemotelib::OnLibraryConnect() {
  g_linkFlag.store(true);
}

void CRemotelib::OnLibraryDisconnect() {
  g_linkFlag.store(false);
  CRemotelib* self = g_instance.load();
  // Close clears both pointers before it shuts the server down, so a disconnect during that
  // shutdown is not logged. The log call here is made on the library's thread, not the console
  // thread.
  if (self != nullptr && self->target_.load() != nullptr) {
    self->log_.Log(kDisconnected, kLogDefaultColour);
  }
}

// --- status lines (console thread) ------------------------------------------

void CRemotelib::OnRemoteLine(std::string_view line) {
  if (closing_.load()) return;
  line = line.substr(0, kLineLimit);
  // Compares the line before trimming, while Parse compares it after: "programisbusy" followed by
  // "programisbusy " passes here and is dropped there. Only direct repeats count, so the same line
  // is handled again once a different one came between.
  if (line == lastViewLine_) return;
  lastViewLine_ = line;
  Parse(line);
}

void CRemotelib::Parse(std::string_view raw) {
  const std::string_view line = Trim(raw.substr(0, kLineLimit));
  if (line == lastLine_) return;
  lastLine_ = line;

  // The first marker that matches decides, so a line holding both "optype:" and "opresult:" is
  // treated as progress. Busy has to match the whole line. A line without a known marker is
  // ignored but still replaces lastLine_.
  if (line == "programisbusy") {
    OnBusy();
  } else if (Contains(line, "optype:")) {
    OnProgress(line);
  } else if (Contains(line, "opresult:")) {
    OnResult(line);
  } else if (Contains(line, "loadresult:")) {
    OnLoadResult(After(line, "loadresult:"));
  } else if (Contains(line, "curdevice:")) {
    OnCurrentDevice(After(line, "curdevice:"));
  } else if (Contains(line, "getdevchecksumresult:")) {
    OnChecksum(After(line, "getdevchecksumresult:"));
  } else if (Contains(line, "clienprogramisreadyanswer")) {
    OnReadyAnswer(After(line, "clienprogramisreadyanswer"));
  } else if (Contains(line, "logline:")) {
    OnLogLine();
  } else if (Contains(line, "infoline:")) {
    OnInfoLine(After(line, "infoline:"));
  }
}

void CRemotelib::OnBusy() {
  state_.result = OPRESULT_NONE;
  state_.busy = 1;
  state_.percent = 0;
  if (LinkFlag() && handle_ != nullptr) {
    // Switches the library's event logging off for the running operation; OnResult, OnReadyAnswer
    // and OnLogLine switch it on again. The bar itself is left as it is until a progress line or a
    // result moves it.
    api_.EnableWriteEventsToLog(0);
  } else {
    LogDisconnected();
  }
  SendEvent(REMOTE_BUSY, "Busy");
}

void CRemotelib::OnProgress(std::string_view line) {
  // The fields must come in this order, and each is stored as soon as it is read, so a line cut
  // short can still change the operation type or percent. For "optype:5 progress:40 opbusy:1 x"
  // the state becomes 5 and 40 and the bar is offered 40 for "Program".
  std::string_view rest = line;
  std::string_view value;
  if (!NextField(rest, "optype:", value)) return;
  state_.operationType = LeadingNumber(value);
  if (state_.operationType == OP_NONE) return;
  if (!NextField(rest, "progress:", value)) return;
  state_.percent = LeadingNumber(value);
  if (!NextField(rest, "opbusy:", value)) return;
  // With "opbusy:0" the state keeps the new percent but the bar does not move.
  if (!value.empty() && value.front() == '0') return;
  progress_.Offer(state_.percent, state_.operationType);
}

void CRemotelib::OnResult(std::string_view line) {
  if (handle_ != nullptr) api_.EnableWriteEventsToLog(1);
  state_.busy = 0;
  state_.percent = 0;
  std::string_view text;
  if (Contains(line, "oprGood")) {
    state_.result = OPRESULT_GOOD;
    text = "GOOD";
  } else if (Contains(line, "oprFail")) {
    state_.result = OPRESULT_FAIL;
    text = "FAIL";
  } else if (Contains(line, "oprHWError")) {
    state_.result = OPRESULT_ERROR;
    text = "ERROR";
  } else {
    state_.result = OPRESULT_NONE;
    text = "NONE";
  }
  progress_.Clear();
  // A result line does not name its operation here; the type comes from the last progress line.
  // Results that follow a Run, Load project or Stop type, or that hold no known outcome, update
  // the state without an event.
  if (IsDeviceOperation(state_.operationType) && state_.result != OPRESULT_NONE) {
    SendEvent(REMOTE_RESULT, text);
  }
}

void CRemotelib::OnLoadResult(std::string_view value) {
  if (Contains(value, "frgood")) {
    state_.loadResult = LOAD_GOOD;
  } else if (Contains(value, "frerror")) {
    state_.loadResult = LOAD_ERROR;
  } else if (Contains(value, "frcancelled")) {
    state_.loadResult = LOAD_CANCELLED;
  } else {
    // An unrecognised text counts as a failed load, which keeps Run locked. The event carries the
    // received text, not this code.
    state_.loadResult = LOAD_ERROR;
  }
  SendEvent(REMOTE_LOADRESULT, value);
}

void CRemotelib::OnCurrentDevice(std::string_view value) {
  const size_t separator = value.find("####");
  // Without the separator the view gets no event; just the stored texts change to "unknown".
  if (separator == std::string_view::npos) {
    state_.device = "unknown";
    state_.deviceDetail = "unknown";
    return;
  }
  // Starts at the separator itself, and the loop skips it along with any punctuation behind it:
  // "ABC ####: X1" gives the device "ABC" and the detail "X1".
  std::string_view detail = value.substr(separator);
  while (!detail.empty() && !IsAlnum(detail.front())) detail.remove_prefix(1);
  state_.device = Trim(value.substr(0, separator)).substr(0, 63);
  state_.deviceDetail = Trim(detail).substr(0, 255);
  SendEvent(REMOTE_DEVICE, state_.deviceDetail);
}

void CRemotelib::OnChecksum(std::string_view value) {
  value = Trim(value);
  // Checksums come as hexadecimal with "0x" or as decimal numbers.
  const bool hex = value.size() > 1 && value[0] == '0' && (value[1] | 0x20) == 'x';
  // "0x1A2B" is stored as 6699, while the event below passes on the text as received, without
  // surrounding blanks.
  state_.checksum = LeadingNumber(value, hex ? 16 : 10);
  SendEvent(REMOTE_CHECKSUM, value);
}

void CRemotelib::OnReadyAnswer(std::string_view value) {
  if (LinkFlag() && handle_ != nullptr) {
    api_.EnableWriteEventsToLog(1);
  } else {
    LogDisconnected();
  }
  // Looks at the text behind the marker, because the marker itself contains "isready" and the
  // whole line would match every time.
  if (Contains(value, "isready")) {
    state_.readyState = READY_YES;
  } else {
    state_.readyState = READY_NO;
    Log(LOG_INFO, "Programmer is connected but not ready.\r\n");
  }
  SendEvent(REMOTE_READY, value);
}

void CRemotelib::OnLogLine() {
  // The text of the line is not used; its arrival just switches event logging back on.
  if (LinkFlag() && handle_ != nullptr) {
    api_.EnableWriteEventsToLog(1);
  } else {
    LogDisconnected();
  }
}

void CRemotelib::OnInfoLine(std::string_view value) {
  state_.logText = "LOG > ";
  state_.logText += value;
  state_.logText += "\r\n";
  // The text is kept in the state in any case, but an empty or one-character line is not logged.
  if (value.size() > 1) log_.Log(state_.logText, LOG_INFO);
}

void CRemotelib::SendEvent(uint32_t code, std::string_view text) {
  // One load serves both the null check and the call, so a target cleared in between cannot turn
  // into a null call. The text may point into the received line, so a receiver that keeps it needs
  // its own copy.
  if (IRemoteEvents* target = target_.load()) target->OnRemoteEvent(code, text);
}

// --- commands (console thread) ----------------------------------------------

bool CRemotelib::Run(int32_t op) {
  if (!LinkFlag() || handle_ == nullptr || api_.ServerHasConnectedClient() == 0) return false;
  // Set to LOAD_GOOD by a "loadresult:" line with "frgood", so Run stays refused until Pg4uw has
  // confirmed a load.
  if (state_.loadResult != LOAD_GOOD) {
    Log(LOG_LINK,
        "Operation \"Run\" can not be performed, because last project or file load was not "
        "successful.\r\nPlease use button \"Select Project file\" to select wished project file "
        "to load and then use\r\ncommand button \"Load Selected Project file\" to make project "
        "load.\r\n");
    return false;
  }
  // Switching operations sends a Stop first, repeating the same one does not. As the selection
  // begins at OP_NONE, a first Run(OP_PROGRAM) sends Stop and then Program, with waits of 80, 100
  // and 20 ms, 200 in all.
  if (op != currentOperation_) {
    Trace("==== change operation %d -> %d ====\r\n", currentOperation_, op);
    currentOperation_ = op;
    Stop();
  }
  switch (op) {
    // Sends no command of its own, yet still takes the waits below and returns true.
    case OP_NONE:
      break;
    case OP_BLANK:
      api_.SEND_CMD_BlankCheckDevice();
      break;
    case OP_READ:
      api_.SEND_CMD_ReadDevice();
      break;
    case OP_VERIFY:
      api_.SEND_CMD_VerifyDevice();
      break;
    case OP_PROGRAM:
      api_.SEND_CMD_ProgramDevice();
      break;
    case OP_ERASE:
      api_.SEND_CMD_EraseDevice();
      break;
    case OP_STOP:
      api_.SEND_CMD_Stop();
      break;
    default:
      api_.SEND_CMD_BringToFront();
      break;  // Run, Load project and unknown codes
  }
  Pause(100);
  api_.ClientServerProcessMessages();
  Pause(20);
  return true;
}

void CRemotelib::Stop() {
  if (!LinkFlag() || handle_ == nullptr) {
    LogDisconnected();
    return;
  }
  api_.SEND_CMD_Stop();
  api_.ClientServerProcessMessages();
  Pause(80);
}

bool CRemotelib::CheckProjectFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  // fgets takes at most 49 characters of the first line. The 31-character header may start
  // anywhere in them, up to offset 18; further along it is not found.
  char first[50] = "";
  const bool read = std::fgets(first, sizeof first, file) != nullptr;
  std::fclose(file);
  return read && std::strstr(first, kProjectHeader) != nullptr;
}

bool CRemotelib::LoadProject(const std::string& path) {
  if (!CheckProjectFile(path)) {
    Log(LOG_LINK, "%s \r\nIncorrect project file format or file corrupted.\r\n", path.c_str());
    return false;
  }
  if (!LinkFlag() || handle_ == nullptr) {
    LogDisconnected();
    return false;
  }
  // Ends any running operation and gives Pg4uw 80 ms before the load command. True means the
  // command was sent; loadResult changes when the "loadresult:" line arrives.
  api_.SEND_CMD_Stop();
  api_.ClientServerProcessMessages();
  Pause(80);
  api_.SEND_CMD_LoadProject(path.c_str());
  return true;
}

bool CRemotelib::IsClientReady() {
  const bool ready = LinkFlag() && handle_ != nullptr && api_.ServerHasConnectedClient() != 0;
  // Overwrites what the last ready answer stored: here READY_YES means that a client is connected,
  // whatever it said about the programmer.
  state_.readyState = ready ? READY_YES : READY_NO;
  return ready;
}

pid_t CRemotelib::Launch(const std::string& program) {
  if (IsClientReady()) {
    Log(LOG_INFO, "Pg4uw application is already running.\r\n");
    return 0;
  }
  ReapChildren();
  // port_ and address_ are the texts stored by Listen, or the defaults set by Init, so Listen
  // belongs before Launch if other values are to reach Pg4uw.
  const pid_t pid = SpawnProgram(program, {"/copylogwintoremote", "/enableremote:autoanswer",
                                           "/remoteport:" + port_, "/remoteaddr:" + address_});
  if (pid == 0) {
    Log(LOG_LINK, "File '%s' not found!\r\nApplication can not be run.", program.c_str());
    return 0;
  }
  children_.push_back(pid);
  return pid;
}

void CRemotelib::ReapChildren() {
  // WNOHANG makes waitpid return 0 for a child that still runs, which stays listed. An ended child
  // is collected here and removed, as is one waitpid reports an error for. The call does not wait,
  // so Close is not held up by a running Pg4uw.
  std::erase_if(children_, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

void CRemotelib::CloseApp() {
  if (handle_ == nullptr || api_.ServerHasConnectedClient() == 0) {
    Log(LOG_INFO, "Pg4uw application is already closed.\r\n");
    return;
  }
  // Follows the status lines: set by "programisbusy" and cleared by a result line, not by sending
  // Stop.
  if (state_.busy != 0) {
    Log(LOG_FAILURE,
        "Programmer is still busy.\r\nPlease wait to complete current operation on running "
        "programmer or use Stop command\r\nto stop current operation\r\n");
    return;
  }
  // Two stops with time to take effect come before the close command. The waits add up to 580 ms,
  // spent on the calling thread with the default pause.
  api_.SEND_CMD_Stop();
  Pause(90);
  api_.ClientServerProcessMessages();
  Pause(90);
  api_.SEND_CMD_Stop();
  Pause(90);
  api_.ClientServerProcessMessages();
  Pause(150);
  api_.SEND_CMD_CloseApp();
  Pause(80);
  api_.ClientServerProcessMessages();
  Pause(80);
  Log(LOG_INFO, "Pg4uw application is closed.\r\n");
}

void CRemotelib::ShowHide(bool show) {
  if (!LinkFlag() || handle_ == nullptr) {
    LogDisconnected();
  } else if (show) {
    api_.SEND_CMD_ShowMainForm();
  } else {
    api_.SEND_CMD_HideMainForm();
  }
}

// --- helpers ----------------------------------------------------------------

void CRemotelib::Pause(int32_t ms) {
  // A replacement pause runs instead of the sleep; without one the calling thread blocks for the
  // whole time.
  if (options_.pause) {
    options_.pause(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

void CRemotelib::Log(int32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = Format(format, args);
  va_end(args);
  log_.Log(text, level);
}

void CRemotelib::LogDisconnected() {
  log_.Log(kDisconnected, LOG_LINK);
}

pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> texts{program};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of texts, so texts must be complete before this loop and
  // stay unchanged until the spawn call returns. The first entry is the program name, and the null
  // pointer added below ends the list.
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // A bare name is looked up on PATH; a path is started as it is.
  const int rc = program.find('/') == std::string::npos
                     ? posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ)
                     : posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  return rc == 0 && pid > 0 ? pid : 0;
}

std::string FindPg4uwProgram(const Profile& profile) {
  std::string program = profile.GetString(SECTION_REMOTELIB, "PROGRAM", "pg4sim");
  // An empty PROGRAM entry is treated like a missing one.
  if (program.empty()) program = "pg4sim";
  if (program.find('/') != std::string::npos) return program;
  const std::filesystem::path beside = Paths::ProgramDir() / program;
  // The test is for execute permission, not just presence: a file beside the console that cannot
  // be executed is passed over and the bare name goes to the PATH search.
  return access(beside.c_str(), X_OK) == 0 ? beside.string() : program;
}

}  // namespace taviro
