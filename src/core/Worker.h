#pragma once
// The frame every worker shares (machine worker, supply, outlet, voice, serial
// port): one thread that sleeps on a small array of manual-reset events, a
// fixed way to start and stop it, a hidden thread monitor, and the routing of
// log lines (monitor when shown, else the owner).
//
// Events: index 0 always ends the thread. Other threads set events; only the
// worker's own thread resets them (Takeoff resets all while no thread exists).
// The default thread body waits on the whole array without time limit, takes
// the lowest signalled index, resets it and hands it to OnEvent. A worker
// whose thread runs its own loop (the machine scan, the step engines)
// overrides Run and uses WaitEvents and EndRequested.
//
// The thread handle printed in the start lines ("%x") is the kernel id of the
// worker's thread (the LWP that ps -L, top -H and gdb show), the thread object
// ("P:%x") the low 32 bits of its pthread_t. Both are 0 while no thread runs.
//
// Threads: Takeoff and Shutdown on the owner's thread, one at a time (in the
// console: the UiLoop's thread). Log and GetEvent from any thread. Run,
// OnEvent and the shutdown trace on the worker's thread.
//
// Lifetime: constructed → running (Takeoff) → stopped (Shutdown) → running
// again (Takeoff) … → destroyed. A derived class must call Shutdown in its own
// destructor: the thread calls its virtual functions, so it has to end before
// the derived part is gone. ~CWorker calls Shutdown too, as the last guard.

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <thread>

#include "core/LogSink.h"
#include "core/Monitor.h"
#include "platform/Event.h"
#include "platform/UiLoop.h"

namespace taviro {

class CWorker : public ILogSink {
 public:
  static constexpr int kMaxEvents = 8;
  static constexpr int kEventEnd = 0;  // set by Shutdown: the thread ends

  // printf formats of the worker's own lines; nullptr writes no line.
  struct Lines {
    const char* takeoffLog = nullptr;     // level 3, one %x: the thread handle
    const char* takeoffTrace = nullptr;   // two %x: thread handle, thread object
    const char* shutdownTrace = nullptr;  // no arguments; the default Run writes it
  };

  // owner receives the log lines while the monitor is hidden (must not be
  // null; without one such lines are dropped). eventCount 1..kMaxEvents.
  // ui: the console's loop; a Shutdown on its thread keeps serving Send while
  // it waits. nullptr when no loop thread ever shuts the worker down.
  CWorker(ILogSink* owner, int eventCount, const Lines& lines, UiLoop* ui = nullptr);
  ~CWorker() override;
  CWorker(const CWorker&) = delete;
  CWorker& operator=(const CWorker&) = delete;

  // Starts the thread: false (and nothing else happens) when a thread
  // already exists or cannot be made. Otherwise resets every event, starts
  // the thread, writes the start log line (level 3) and trace line, and
  // returns OnTakeoff(); a false from there leaves the thread running.
  bool Takeoff();
  // Ends the thread: sets event 0, waits without time limit until the thread
  // has ended and forgets it. Does nothing when no thread exists. Refused
  // (with a trace line) on the worker's own thread, which would wait for
  // itself forever.
  void Shutdown();

  // Monitor shown: appended to its pane in the default colour (the level is
  // not shown there). Otherwise handed to the owner with the level. Text is
  // written unchanged; a caller that wants a line break ends it with "\r\n".
  void Log(std::string_view text, int32_t level) override;

  // Any thread may set a worker's event. An index outside 0..EventCount()-1
  // is a programming error: it yields a spare event nobody waits on.
  Event& GetEvent(int index);
  int EventCount() const { return eventCount_; }

  bool IsRunning() const { return thread_.joinable(); }  // a thread object exists
  uint32_t ThreadHandle() const { return handle_.load(); }

  CMonitor& Monitor() { return monitor_; }
  ILogSink* Owner() const { return owner_; }

 protected:
  // The thread body; when it returns the thread ends. Default: the event
  // loop described above, ending on event 0 with the shutdown trace line.
  virtual void Run();
  // One signalled event 1..EventCount()-1, already reset. Default: nothing.
  virtual void OnEvent(int index);
  // The worker's extra start step, on the Takeoff caller's thread after the
  // start lines; its result is Takeoff's.
  virtual bool OnTakeoff() { return true; }
  // Writes Lines::takeoffTrace; a worker whose trace line has other
  // arguments (the serial port's number) writes its own.
  virtual void TraceTakeoff(uint32_t handle, uint32_t object);

  // For Run overrides, on the worker's thread.
  // Lowest signalled index of the whole array, or kWaitTimeout.
  int WaitEvents(int32_t timeoutMs = kInfinite);
  bool EndRequested() const { return events_[kEventEnd].IsSet(); }
  std::span<Event* const> Events() const {
    return std::span<Event* const>(eventPointers_.data(), eventCount_);
  }
  void TraceShutdown() const;  // Lines::shutdownTrace
  UiLoop* Ui() const { return ui_; }

 private:
  void ThreadMain();

  ILogSink* const owner_;
  const int eventCount_;
  const Lines lines_;
  UiLoop* const ui_;
  std::array<Event, kMaxEvents> events_;
  std::array<Event*, kMaxEvents> eventPointers_{};
  Event spare_;
  Event started_;  // the thread published its handle
  Event exited_;   // set last by the thread, after Run returned
  std::thread thread_;
  std::atomic<uint32_t> handle_{0};
  CMonitor monitor_;
};

}  // namespace taviro
