#pragma once
// CRemotelib: the console's link to Pg4uw through the remote-control library
// libremotelb.so, loaded at run time. The console is the server; Pg4uw (or
// pg4sim) is started with the remote-mode arguments and connects back. The
// link sends commands (load project, run an operation, stop, show, hide,
// close), polls Pg4uw's status on a timer and turns its status lines into
// events for the main view.
//
// Threads: every operation is called on the console thread (the UiLoop
// thread), except that the status poll runs on the TimerService thread and
// the library calls its callbacks on its own thread. Those callbacks never
// parse: each received line reaches the console thread through UiLoop::Send
// (the WM_REMOTE_LINE hand-over), so parsing, state and display all happen
// there.
//
// The link flag is process-wide, as the library's callbacks carry no context:
// set when the library loaded and again when Pg4uw connects, cleared when it
// disconnects. Only one CRemotelib exists at a time.

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/LogSink.h"
#include "platform/Profile.h"
#include "platform/TimerService.h"
#include "platform/UiLoop.h"
#include "programming/ProgressDisplay.h"
#include "programming/RemoteCodes.h"
#include "remotelb.h"

namespace taviro {

// The 35 library functions in the order they are looked up.
#define TAVIRO_REMOTELB_FUNCTIONS(X)         \
  X(CreateClientAndMakeConnectionToServer)   \
  X(CreateServerAndMakeListenToClients)      \
  X(MakeClientConnectionToServer)            \
  X(MakeClientDisconnectionFromServer)       \
  X(MakeClientServertCloseConnectionAndFree) \
  X(SendOperationResultToServer)             \
  X(SendLineToServer)                        \
  X(ClientServerObjectExists)                \
  X(ClientConnectionIsClosed)                \
  X(ServerHasConnectedClient)                \
  X(EnableWriteEventsToLog)                  \
  X(GetCurrentPort)                          \
  X(GetCurrentAddr)                          \
  X(ClientServerProcessMessages)             \
  X(SEND_CMD_BringToFront)                   \
  X(SEND_CMD_ShowMainForm)                   \
  X(SEND_CMD_HideMainForm)                   \
  X(SEND_CMD_BlankCheckDevice)               \
  X(SEND_CMD_ReadDevice)                     \
  X(SEND_CMD_VerifyDevice)                   \
  X(SEND_CMD_ProgramDevice)                  \
  X(SEND_CMD_EraseDevice)                    \
  X(SEND_CMD_RepeatLastDevOperation)         \
  X(SEND_CMD_Stop)                           \
  X(SEND_CMD_CloseApp)                       \
  X(SEND_CMD_SelectDevice)                   \
  X(SEND_CMD_EPROMFLASH_AutoSelect)          \
  X(SEND_CMD_PROCESS_CMDLINE)                \
  X(SEND_CMD_LoadProject)                    \
  X(SEND_CMD_LoadFile)                       \
  X(SEND_CMD_GetProgStatus)                  \
  X(SEND_CMD_Quest_is_Client_Ready)          \
  X(SEND_CMD_WBUFFER)                        \
  X(SEND_CMD_RBUFFER)                        \
  X(SEND_CMD_GetDev_Checksum)

// The library's entry points; all null until every one of them was found.
struct RemoteApi {
#define TAVIRO_REMOTELB_ENTRY(name) decltype(&::name) name = nullptr;
  TAVIRO_REMOTELB_FUNCTIONS(TAVIRO_REMOTELB_ENTRY)
#undef TAVIRO_REMOTELB_ENTRY
};

// The main view's side of the link: receives the decoded events on the
// console thread while the view exists.
class IRemoteEvents {
 public:
  virtual ~IRemoteEvents() = default;
  virtual void OnRemoteEvent(uint32_t code, std::string_view text) = 0;  // REMOTE_*
};

// What Pg4uw last reported.
struct OperationState {
  int32_t percent = 0;
  int32_t operationType = OP_NONE;  // of the last progress line
  std::string logText;              // last info line, "LOG > %s\r\n"
  uint8_t busy = 0;                 // 1 after "programisbusy", 0 after a result
  uint8_t readyState = READY_NO;
  std::string device;        // current-device line before the separator, up to 63 characters
  std::string deviceDetail;  // after the separator, up to 255 characters; the part shown
  uint8_t result = 0;        // OPRESULT_*
  uint8_t loadResult = 0;    // LOAD_*; 0 before the first load
  int32_t checksum = 0;      // numeric value of the last checksum line
};

struct RemotelibOptions {
  // Looked up on the standard library search path, then in Paths::ProgramDir().
  // A path with a '/' is loaded as it is.
  std::string library = "libremotelb.so";
  // The fixed waits between commands (ms) that give Pg4uw time to digest them.
  // Tests and benchmarks replace them; the default sleeps.
  std::function<void(int32_t ms)> pause;
};

class CRemotelib {
 public:
  static constexpr size_t kLineLimit = 1023;      // characters of one status line
  static constexpr size_t kCallbackLimit = 5124;  // characters taken from one callback text

  CRemotelib(UiLoop& loop, ILogSink& log, TimerService& timers, RemotelibOptions options = {});
  ~CRemotelib();  // Close()
  CRemotelib(const CRemotelib&) = delete;
  CRemotelib& operator=(const CRemotelib&) = delete;

  // Resets the state, stores the event target (null: no events are sent) and
  // loads the library. false, after "Load Dll functions failure.\r\n", when
  // the library or any of its functions is missing: the link is then unusable.
  bool Init(IRemoteEvents* target);
  // Stores port and address (the texts handed to Pg4uw) and starts the server.
  void Listen(std::string_view port, std::string_view address);
  // Installs the progress painter's repaint request.
  void SubclassProgress(std::function<void()> repaint);
  // Starts the periodic status poll; false for an interval below 1 ms or
  // without a loaded library.
  bool StartPoll(int32_t intervalMs);
  // Starts Pg4uw (argument vector, no shell) with the remote-mode arguments.
  // The process id, or 0 when it is already connected or could not be started.
  pid_t Launch(const std::string& program);
  bool IsClientReady();
  void CloseApp();
  void ShowHide(bool show);
  // Stops the poll, the painter and the library. Pg4uw keeps running.
  void Close();

  // Commands; see the console's operation model.
  bool Run(int32_t op);
  void Stop();
  bool LoadProject(const std::string& path);
  static bool CheckProjectFile(const std::string& path);

  // The view's hand-over of one received line (console thread): cut to
  // kLineLimit, an exact repeat of the previous line dropped, then parsed.
  void OnRemoteLine(std::string_view line);
  // Decodes one status line and dispatches it (console thread). Any bytes.
  void Parse(std::string_view line);

  // The line callback's splitting of one library text into lines, as they are
  // handed over (exposed for tests).
  static std::vector<std::string> SplitCallbackText(const char* text);

  const OperationState& State() const { return state_; }
  int32_t CurrentOperation() const { return currentOperation_; }
  ProgressDisplay& Progress() { return progress_; }
  bool Loaded() const { return handle_ != nullptr; }
  const std::string& Port() const { return port_; }
  const std::string& Address() const { return address_; }
  // The port the server is bound to, as text; empty without a server.
  std::string BoundPort() const;

  static bool LinkFlag();

 private:
  static void OnLibraryLine(const char* text);
  static void OnLibraryConnect();
  static void OnLibraryDisconnect();
  static void OnPollTick(void* context);

  bool LoadLibrary();
  void UnloadLibrary();
  void Pause(int32_t ms);
  void Log(int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void LogDisconnected();
  void SendEvent(uint32_t code, std::string_view text);
  void ReapChildren();

  void OnBusy();
  void OnProgress(std::string_view line);
  void OnResult(std::string_view line);
  void OnLoadResult(std::string_view value);
  void OnCurrentDevice(std::string_view value);
  void OnChecksum(std::string_view value);
  void OnReadyAnswer(std::string_view value);
  void OnLogLine();
  void OnInfoLine(std::string_view value);

  UiLoop& loop_;
  ILogSink& log_;
  TimerService& timers_;
  RemotelibOptions options_;

  std::atomic<IRemoteEvents*> target_{nullptr};
  std::string lastLine_;      // last line handed to the parser, trimmed
  std::string lastViewLine_;  // last line the view received
  TimerId pollTimer_ = 0;
  int32_t currentOperation_ = OP_NONE;
  OperationState state_;
  ProgressDisplay progress_;
  std::string port_ = "telnet";
  std::string address_ = "localhost";

  void* handle_ = nullptr;  // dlopen handle, set only when every function was found
  RemoteApi api_;
  std::atomic<bool> closing_{false};
  std::vector<pid_t> children_;
};

// Starts program with the arguments, directly (no shell); a name without '/'
// is searched on PATH. The process id, or 0 when it could not be started.
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments);

// The program Launch starts: key PROGRAM of section "REMOTELIB" (default
// "pg4sim"). A name without '/' is taken from Paths::ProgramDir() when it is
// there, else left for the PATH search.
std::string FindPg4uwProgram(const Profile& profile);

}  // namespace taviro
