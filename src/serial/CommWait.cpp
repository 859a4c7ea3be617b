/*
 * Runs a thread that polls a serial descriptor and sets the comm event once for each Arm. Arm and
 * Stop change flags under the mutex, then write an eventfd to break the thread's endless poll so
 * that it reads them again.
 */
#include "serial/CommWait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace taviro {

bool CCommWait::Start(int fd) {
  Stop();
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) return false;
  fd_ = fd;
  armed_ = false;
  stop_ = false;
  error_.store(0);
  try {
    thread_ = std::thread(&CCommWait::Main, this);
  } catch (const std::system_error& e) {
    ::close(wake_);
    wake_ = -1;
    errno = e.code().value();
    return false;
  }
  return true;
}

void CCommWait::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  Wake();
  // Join before closing, since Main may still be polling wake_.
  thread_.join();
  ::close(wake_);
  wake_ = -1;
  fd_ = -1;
}

void CCommWait::Arm() {
  {
    std::lock_guard lock(mutex_);
    // After a failure only Stop wakes the thread: the device is gone.
    if (armed_ || stop_ || !thread_.joinable() || error_.load() != 0) return;
    armed_ = true;
  }
  Wake();
}

void CCommWait::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}

void CCommWait::Main() {
  for (;;) {
    bool armed = false;
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      armed = armed_;
    }
    pollfd fds[2] = {{wake_, POLLIN, 0}, {fd_, POLLIN, 0}};
    // Unarmed, only wake_ is polled; otherwise a byte still unread would make poll return at once,
    // over and over.
    const int rc = ::poll(fds, armed ? 2 : 1, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      error_.store(errno);
    } else {
      if (fds[0].revents != 0) {
        uint64_t count = 0;
        // Resets the eventfd counter, without which the next poll would not block.
        [[maybe_unused]] ssize_t n = ::read(wake_, &count, sizeof count);
      }
      if (!armed || fds[1].revents == 0) continue;
      if (fds[1].revents & POLLNVAL) {
        error_.store(EBADF);
      } else if (fds[1].revents & (POLLHUP | POLLERR)) {
        error_.store(EIO);
      }
    }
    {
      std::lock_guard lock(mutex_);
      // Disarm before setting the event: the watcher may call Arm at once, and Arm does nothing
      // while armed_ is true.
      armed_ = false;
    }
    commEvent_.Set();
  }
}

}  // namespace taviro
