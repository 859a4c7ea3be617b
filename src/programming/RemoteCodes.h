#pragma once
// Codes shared by the Pg4uw link, its line parser and the main view.

#include <cstdint>
#include <string_view>

namespace taviro {

// Pg4uw operations: the console's selected operation, the last run command
// and the operation type of a progress line all use these numbers.
enum : int32_t {
  OP_NONE = 0,
  OP_RUN = 1,
  OP_BLANK = 2,
  OP_READ = 3,
  OP_VERIFY = 4,
  OP_PROGRAM = 5,
  OP_ERASE = 6,
  OP_LOADPROJECT = 7,
  OP_STOP = 8,
};

// "None", "Run", ... "Stop"; "Unknown" for any other code.
std::string_view OperationName(int32_t op);
// Blank, Read, Verify, Program and Erase act on the device in the socket.
constexpr bool IsDeviceOperation(int32_t op) {
  return op >= OP_BLANK && op <= OP_ERASE;
}

// Events the parser hands to the main view (wParam of WM_REMOTE_EVENT).
enum : uint32_t {
  REMOTE_BUSY = 0,        // "Busy"
  REMOTE_RESULT = 1,      // "GOOD", "FAIL" or "ERROR"
  REMOTE_LOADRESULT = 4,  // the text after "loadresult:"
  REMOTE_READY = 5,       // the text after "clienprogramisreadyanswer"
  REMOTE_DEVICE = 6,      // device detail, or the device name of a loaded project
  REMOTE_CHECKSUM = 7,    // checksum text
};

// Outcome of the last device operation.
enum : uint8_t {
  OPRESULT_GOOD = 1,
  OPRESULT_FAIL = 2,
  OPRESULT_ERROR = 3,
  OPRESULT_NONE = 4,
};

// Outcome of the last project load; 0 before the first one.
enum : uint8_t {
  LOAD_GOOD = 0x0B,
  LOAD_ERROR = 0x0C,
  LOAD_CANCELLED = 0x0D,
};

// Pg4uw's ready state as the console last saw it.
enum : uint8_t {
  READY_YES = 1,
  READY_NO = 2,
};

}  // namespace taviro
