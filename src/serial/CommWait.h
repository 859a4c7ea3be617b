#pragma once
// The serial port's comm event: a thread of its own that waits until the
// device has a byte to read and then sets the port's comm event, once per
// Arm, as an overlapped wait for a received character would. The watcher
// handles the event and arms the next wait, so a byte nobody has read yet
// never wakes anyone twice.
//
// A device that hangs up or fails (a USB adapter pulled, the far end of a
// pseudo-terminal closed) ends the wait the same way with Error() set; the
// watcher reports it and arms no more, so a dead device costs no CPU.
//
// Threads: Start, Stop on the port's owner thread while the watcher is not
// running; Arm and Error from the watcher (or its Takeoff).

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/Event.h"

namespace taviro {

class CCommWait {
 public:
  explicit CCommWait(Event& commEvent) : commEvent_(commEvent) {}
  ~CCommWait() { Stop(); }
  CCommWait(const CCommWait&) = delete;
  CCommWait& operator=(const CCommWait&) = delete;

  // Starts the waiting thread on `fd` (not owned), idle until armed. false
  // with errno when the thread or its wake-up descriptor cannot be made.
  bool Start(int fd);
  // Ends the thread; the descriptor may be closed afterwards.
  void Stop();

  // Begins one wait; nothing when one is under way or the thread is stopped.
  void Arm();
  // 0 while the device is healthy, else the errno of its hang-up or failure.
  int Error() const { return error_.load(); }

 private:
  void Main();
  void Wake();

  Event& commEvent_;
  int fd_ = -1;
  int wake_ = -1;  // eventfd written by Arm and Stop
  std::mutex mutex_;
  bool armed_ = false;
  bool stop_ = false;
  std::atomic<int> error_{0};
  std::thread thread_;
};

}  // namespace taviro
