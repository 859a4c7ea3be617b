/*
 * Turns SIGTERM and SIGINT into calls of an ordinary function on a separate thread, joined by a
 * process-wide pipe. The constructor claims g_active, makes the pipe and starts the reader before
 * it installs the signal handlers. The destructor undoes these steps in reverse and gives the
 * claim back last.
 */
#include "core/LinerSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace taviro {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};
// No signal has the number 0, so this byte cannot be mistaken for SIGINT (2) or SIGTERM (15).
constexpr unsigned char kStopByte = 0;  // from the destructor: the watch thread ends

std::atomic<bool> g_active{false};
int g_pipe[2] = {-1, -1};
struct sigaction g_previous[2];

extern "C" void OnTerminationSignal(int signalNumber) {
  // write may change errno, which the interrupted code may be about to read.
  const int savedErrno = errno;
  const auto byte = static_cast<unsigned char>(signalNumber);
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = savedErrno;
}

}  // namespace

CTerminationWatch::CTerminationWatch(Handler handler) : handler_(std::move(handler)) {
  // A refused second watch keeps installed_ false, so its destructor leaves the first one's pipe
  // and handlers alone.
  if (g_active.exchange(true)) return;
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) {
    g_active.store(false);
    return;
  }
  thread_ = std::thread(&CTerminationWatch::Watch, this);
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &action, &g_previous[i]);
  installed_ = true;
}

CTerminationWatch::~CTerminationWatch() {
  if (!installed_) return;
  for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  // Wakes the reader from its blocking read, so that join can return; signal bytes queued earlier
  // are handled first.
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &kStopByte, 1);
  thread_.join();
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
  g_active.store(false);
}

void CTerminationWatch::Watch() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::read(g_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == kStopByte) return;
    if (handler_) handler_(byte);
  }
}

}  // namespace taviro
