#pragma once
// SIGTERM and SIGINT end the console the normal way. The cards keep their last
// outputs when the process dies, so a stop from the service manager or a
// Ctrl-C must switch the machine off before anything else. The signal handler
// itself only writes the signal number into a pipe; a thread of the watch
// reads it and calls the handler there, outside the signal context, where it
// may take locks: typically CLiner::SwitchAllOutputsOff and then asking the
// console loop to quit, whose shutdown then runs as after the Exit button.
//
// One watch at a time per process. The previous dispositions come back when
// the watch is destroyed.

#include <functional>
#include <thread>

namespace taviro {

class CTerminationWatch {
 public:
  using Handler = std::function<void(int signalNumber)>;

  // Installs the handlers for SIGTERM and SIGINT; the handler runs on the
  // watch's thread, once per signal received.
  explicit CTerminationWatch(Handler handler);
  ~CTerminationWatch();
  CTerminationWatch(const CTerminationWatch&) = delete;
  CTerminationWatch& operator=(const CTerminationWatch&) = delete;

  // false when another watch is active or the pipe could not be made.
  bool Installed() const { return installed_; }

 private:
  void Watch();

  Handler handler_;
  bool installed_ = false;
  std::thread thread_;
};

}  // namespace taviro
