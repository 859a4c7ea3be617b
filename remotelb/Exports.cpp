// The 35 exported functions of libremotelb.so. Each one catches everything:
// no exception leaves the library.

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "RemoteServer.h"
#include "config/Settings.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "remotelb.h"

// C linkage keeps the names unmangled, so a lookup by name finds them; default visibility keeps
// them exported even in a build that hides symbols.
#define REMOTELB_EXPORT extern "C" __attribute__((visibility("default")))

namespace taviro::remotelb {
namespace {

std::mutex g_mutex;  // guards g_server (the pointer, not the server)
std::shared_ptr<RemoteServer> g_server;
bool g_traceTraffic = false;

// Hands out a counted reference taken under g_mutex, which is released before the caller uses the
// server. The object therefore outlives a close from another thread until the call is finished,
// and a slow send does not block other users of the pointer.
std::shared_ptr<RemoteServer> Server() {
  std::lock_guard lock(g_mutex);
  return g_server;
}

// Runs the body of an export and turns an exception, such as a failed allocation while a line is
// built, into 0, the same result as a refusal. An exception must not unwind into a C caller.
template <typename Fn>
int Guarded(Fn&& fn) noexcept {
  try {
    return fn();
  } catch (...) {
    return 0;
  }
}

// An argument becomes part of one command line: a control character would
// end the line early or smuggle in a second command.
bool ArgumentFits(const char* text) {
  if (text == nullptr) return false;
  size_t length = std::strlen(text);
  if (length > REMOTELB_MAX_COMMAND_ARGUMENT) return false;
  for (size_t i = 0; i < length; ++i) {
    // Unsigned, so that 8-bit characters from 0x80 up pass; where char is signed they would be
    // negative and fail the test against 0x20.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

int Command(const char* word) {
  return Guarded([&] {
    auto server = Server();
    return server != nullptr && server->SendLine(word) ? 1 : 0;
  });
}

// Joins word and argument with one blank: "loadfile" and "a.hex" go out as "loadfile a.hex". An
// empty argument passes the check and leaves the word with its trailing blank.
int Command(const char* word, const char* argument) {
  return Guarded([&] {
    if (!ArgumentFits(argument)) return 0;
    auto server = Server();
    std::string line = std::string(word) + ' ' + argument;
    return server != nullptr && server->SendLine(line) ? 1 : 0;
  });
}

// Copies at most size - 1 characters and adds the terminator. With size 4 the text "40001" arrives
// as "400", and the result is still 1.
int CopyText(const std::string& text, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return 1;
}

}  // namespace
}  // namespace taviro::remotelb

using namespace taviro::remotelb;

REMOTELB_EXPORT int CreateClientAndMakeConnectionToServer(RemoteLineCallback, void*,
                                                          RemoteNotifyCallback,
                                                          RemoteNotifyCallback, const char*,
                                                          const char*) {
  return 0;
}

// Closes the old server first, since it may still hold the same port, and stores the new one only
// after Start succeeded. When Start fails, the old server is already gone.
REMOTELB_EXPORT int CreateServerAndMakeListenToClients(RemoteLineCallback onLine, void*,
                                                       RemoteNotifyCallback onConnect,
                                                       RemoteNotifyCallback onDisconnect,
                                                       const char* port) {
  return Guarded([&] {
    if (port == nullptr) return 0;
    auto old = Server();
    if (old != nullptr && old->IsServerThread()) return 0;  // from a callback: cannot join
    MakeClientServertCloseConnectionAndFree();

    taviro::Profile profile(taviro::Paths::SettingsFile());
    std::string address = profile.GetString(taviro::SECTION_REMOTELIB, taviro::KEY_ADDRESS,
                                            taviro::DEFAULT_ADDRESS, taviro::BUFFER_REMOTELIB);
    auto server = std::make_shared<RemoteServer>();
    server->traceTraffic.store(g_traceTraffic);
    if (!server->Start({onLine, onConnect, onDisconnect}, port, address)) return 0;
    std::lock_guard lock(g_mutex);
    g_server = std::move(server);
    return 1;
  });
}

REMOTELB_EXPORT int MakeClientConnectionToServer(void) {
  return 0;
}
REMOTELB_EXPORT int MakeClientDisconnectionFromServer(void) {
  return 0;
}

// Returns 1 as well when there was no server to close, and 0 from a callback, because the server
// thread cannot join itself.
REMOTELB_EXPORT int MakeClientServertCloseConnectionAndFree(void) {
  return Guarded([] {
    std::shared_ptr<RemoteServer> server;
    {
      // Only the pointer is taken under the lock. Stop joins the server thread, and a callback
      // running there may be waiting for g_mutex in Server(); joining with the lock held would
      // deadlock.
      std::lock_guard lock(g_mutex);
      if (g_server != nullptr && g_server->IsServerThread()) return 0;
      server = std::move(g_server);
      g_server.reset();
    }
    if (server != nullptr) server->Stop();
    return 1;
  });
}

REMOTELB_EXPORT int SendOperationResultToServer(int) {
  return 0;
}
REMOTELB_EXPORT int SendLineToServer(const char*) {
  return 0;
}

REMOTELB_EXPORT int ClientServerObjectExists(void) {
  return Guarded([] { return Server() != nullptr ? 1 : 0; });
}

// No server counts as closed, so this is also 1 before a server was created.
REMOTELB_EXPORT int ClientConnectionIsClosed(void) {
  return Guarded([] {
    auto server = Server();
    return server == nullptr || !server->HasClient() ? 1 : 0;
  });
}

REMOTELB_EXPORT int ServerHasConnectedClient(void) {
  return Guarded([] {
    auto server = Server();
    return server != nullptr && server->HasClient() ? 1 : 0;
  });
}

// The setting is kept apart from the server: it can be made before one exists, reaches a running
// one at once and carries over to the next.
REMOTELB_EXPORT int EnableWriteEventsToLog(int enable) {
  return Guarded([&] {
    std::lock_guard lock(g_mutex);
    g_traceTraffic = enable != 0;
    if (g_server != nullptr) g_server->traceTraffic.store(g_traceTraffic);
    return 1;
  });
}

REMOTELB_EXPORT int GetCurrentPort(char* buffer, int size) {
  return Guarded([&] {
    auto server = Server();
    return server != nullptr ? CopyText(std::to_string(server->BoundPort()), buffer, size) : 0;
  });
}

REMOTELB_EXPORT int GetCurrentAddr(char* buffer, int size) {
  return Guarded([&] {
    auto server = Server();
    return server != nullptr ? CopyText(server->BoundAddress(), buffer, size) : 0;
  });
}

REMOTELB_EXPORT int ClientServerProcessMessages(void) {
  return 1;
}

// For this and the commands below, 1 means that the whole line was handed to the socket, not that
// the client has carried it out.
REMOTELB_EXPORT int SEND_CMD_BringToFront(void) {
  return Command("bringtofront");
}
REMOTELB_EXPORT int SEND_CMD_ShowMainForm(void) {
  return Command("showmainform");
}
REMOTELB_EXPORT int SEND_CMD_HideMainForm(void) {
  return Command("hidemainform");
}
REMOTELB_EXPORT int SEND_CMD_BlankCheckDevice(void) {
  return Command("blankcheck");
}
REMOTELB_EXPORT int SEND_CMD_ReadDevice(void) {
  return Command("read");
}
REMOTELB_EXPORT int SEND_CMD_VerifyDevice(void) {
  return Command("verify");
}
REMOTELB_EXPORT int SEND_CMD_ProgramDevice(void) {
  return Command("program");
}
REMOTELB_EXPORT int SEND_CMD_EraseDevice(void) {
  return Command("erase");
}
REMOTELB_EXPORT int SEND_CMD_RepeatLastDevOperation(void) {
  return Command("repeatlast");
}
REMOTELB_EXPORT int SEND_CMD_Stop(void) {
  return Command("stop");
}
REMOTELB_EXPORT int SEND_CMD_CloseApp(void) {
  return Command("closeapp");
}
REMOTELB_EXPORT int SEND_CMD_SelectDevice(const char* deviceName) {
  return Command("selectdevice", deviceName);
}
REMOTELB_EXPORT int SEND_CMD_EPROMFLASH_AutoSelect(void) {
  return Command("autoselect");
}
// The text follows "cmdline " as it stands; ArgumentFits limits its length and characters, but
// nothing here parses it.
REMOTELB_EXPORT int SEND_CMD_PROCESS_CMDLINE(const char* commandLine) {
  return Command("cmdline", commandLine);
}
REMOTELB_EXPORT int SEND_CMD_LoadProject(const char* projectPath) {
  return Command("loadproject", projectPath);
}
REMOTELB_EXPORT int SEND_CMD_LoadFile(const char* filePath) {
  return Command("loadfile", filePath);
}
// The result tells only whether the question was sent. Whatever the client replies comes in
// through the line callback.
REMOTELB_EXPORT int SEND_CMD_GetProgStatus(void) {
  return Command("getprogstatus");
}
REMOTELB_EXPORT int SEND_CMD_Quest_is_Client_Ready(void) {
  return Command("isclientready");
}
// All the arguments travel as one text, so the caller puts the separators between them.
REMOTELB_EXPORT int SEND_CMD_WBUFFER(const char* arguments) {
  return Command("wbuffer", arguments);
}
REMOTELB_EXPORT int SEND_CMD_RBUFFER(const char* arguments) {
  return Command("rbuffer", arguments);
}
REMOTELB_EXPORT int SEND_CMD_GetDev_Checksum(void) {
  return Command("getdevchecksum");
}
