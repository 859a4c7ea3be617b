#pragma once
// libremotelb.so: the remote-control library between the console and the
// programmer control program. The console is the TCP server; the control
// program connects back as the one client, receives one command per line and
// answers with status lines (docs/remote-protocol.md).
//
// The console loads the library at run time (dlopen) and looks the 35
// functions below up by name. Every function has C linkage, never throws and
// may be called from any thread, except that the close function must not be
// called from inside a callback. Texts are 8-bit, NUL-terminated. Results:
// 1 done, 0 refused or failed, unless a function says otherwise.
//
// Callbacks run on the library's own server thread, one at a time:
//  - line callback: one or more received status lines, each ending in "\r\n";
//    a line longer than REMOTELB_MAX_LINE characters is cut to that length;
//    the whole text is never longer than REMOTELB_MAX_CALLBACK_TEXT;
//  - connect callback: a client was accepted;
//  - disconnect callback: that client is gone.
//
// The server binds to the addresses that the ADDRESS key of section
// "REMOTELIB" in Taviro.ini resolves to (default "localhost": loopback only)
// and accepts one client at a time. A second client while one is connected,
// and a peer whose address is not one of the bound addresses, are closed at
// once.

#ifdef __cplusplus
extern "C" {
#endif

#define REMOTELB_MAX_LINE 1023             /* characters of one received line */
#define REMOTELB_MAX_CALLBACK_TEXT 4096    /* characters handed to one line callback */
#define REMOTELB_MAX_COMMAND_ARGUMENT 4000 /* characters of a command's text argument */

typedef void (*RemoteLineCallback)(const char* text);
typedef void (*RemoteNotifyCallback)(void);

/* 1: client side of the link; this library is the server only and returns 0. */
int CreateClientAndMakeConnectionToServer(RemoteLineCallback onLine, void* reserved,
                                          RemoteNotifyCallback onConnect,
                                          RemoteNotifyCallback onDisconnect, const char* port,
                                          const char* address);
/* 2: starts the server on `port` (a number or a service name; "0" picks a free
   port, see GetCurrentPort). `reserved` is not used. A server that already
   runs is closed first. */
int CreateServerAndMakeListenToClients(RemoteLineCallback onLine, void* reserved,
                                       RemoteNotifyCallback onConnect,
                                       RemoteNotifyCallback onDisconnect, const char* port);
/* 3, 4: client side; return 0. */
int MakeClientConnectionToServer(void);
int MakeClientDisconnectionFromServer(void);
/* 5: drops the client, closes the server and waits for its thread; no callback
   runs after it returned. */
int MakeClientServertCloseConnectionAndFree(void);
/* 6, 7: client side; return 0. */
int SendOperationResultToServer(int result);
int SendLineToServer(const char* line);
/* 8: 1 while a server exists. */
int ClientServerObjectExists(void);
/* 9: 1 while no client is connected. */
int ClientConnectionIsClosed(void);
/* 10: 1 while a client is connected. */
int ServerHasConnectedClient(void);
/* 11: while enabled, the library writes every command and received line to
   the developer trace (TAVIRO_TRACE). */
int EnableWriteEventsToLog(int enable);
/* 12, 13: the bound port number and the bound address as text, into
   buffer (size bytes, terminator included); 0 when no server runs. */
int GetCurrentPort(char* buffer, int size);
int GetCurrentAddr(char* buffer, int size);
/* 14: traffic is delivered by the server thread as it arrives; returns 1. */
int ClientServerProcessMessages(void);

/* 15..35: commands to the client, one line each (docs/remote-protocol.md).
   0 when no client is connected or an argument holds a control character. */
int SEND_CMD_BringToFront(void);
int SEND_CMD_ShowMainForm(void);
int SEND_CMD_HideMainForm(void);
int SEND_CMD_BlankCheckDevice(void);
int SEND_CMD_ReadDevice(void);
int SEND_CMD_VerifyDevice(void);
int SEND_CMD_ProgramDevice(void);
int SEND_CMD_EraseDevice(void);
int SEND_CMD_RepeatLastDevOperation(void);
int SEND_CMD_Stop(void);
int SEND_CMD_CloseApp(void);
int SEND_CMD_SelectDevice(const char* deviceName);
int SEND_CMD_EPROMFLASH_AutoSelect(void);
int SEND_CMD_PROCESS_CMDLINE(const char* commandLine);
int SEND_CMD_LoadProject(const char* projectPath);
int SEND_CMD_LoadFile(const char* filePath);
int SEND_CMD_GetProgStatus(void);
int SEND_CMD_Quest_is_Client_Ready(void);
int SEND_CMD_WBUFFER(const char* arguments);
int SEND_CMD_RBUFFER(const char* arguments);
int SEND_CMD_GetDev_Checksum(void);

#ifdef __cplusplus
}
#endif
