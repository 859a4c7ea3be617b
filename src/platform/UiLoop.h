#pragma once
// The console's own thread: window timers, synchronous Send and queued Post.
// The GUI backs it with the Qt event loop; headless runs and tests use
// HeadlessUiLoop. Whatever runs on the loop thread may block it only through
// WaitAnyServing, which keeps serving Send: a worker that sends to the console
// while the console waits for that worker can therefore never deadlock.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/Event.h"

namespace taviro {

class UiLoop {
 public:
  using TimerHandler = std::function<void(uint32_t id)>;
  virtual ~UiLoop() = default;

  // Window timers, named by (owner, id) like a window's timer ids. Setting a
  // live timer again restarts it with the new period and handler. The handler
  // runs on the loop thread every periodMs until KillTimer. Any thread.
  virtual void SetTimer(const void* owner, uint32_t id, uint32_t periodMs,
                        TimerHandler handler) = 0;
  virtual void KillTimer(const void* owner, uint32_t id) = 0;

  // Runs fn on the loop thread and returns after it ran; on the loop thread it
  // runs fn at once.
  virtual void Send(std::function<void()> fn) = 0;
  // Queues fn to run on the loop thread later; returns at once.
  virtual void Post(std::function<void()> fn) = 0;

  virtual bool IsLoopThread() const = 0;

  // Like WaitAny; on the loop thread it serves Send calls while it waits
  // (timers and posts wait until the loop runs again).
  virtual int WaitAnyServing(std::span<Event* const> events, int32_t timeoutMs = kInfinite) = 0;
};

// A small loop of our own. The thread that constructs it is its loop thread;
// Run, RunFor, RunUntil and the destructor must be called there.
//
// Work is served in this order: Send requests, then posts (one at a time, in
// the order they were posted), then due timers. A timer whose handler or loop
// ran late fires once and then keeps its period from there; missed ticks are
// not made up. A period of 0 is taken as 1 ms. KillTimer from another thread
// does not wait for a handler that is running at that moment.
//
// A Send from another thread waits until the loop thread serves: while it is
// in Run, RunFor, RunUntil or WaitAnyServing. Sends still queued when the loop
// is destroyed run in its destructor; posts still queued are dropped. Calling
// the loop after it was destroyed is a programming error.
class HeadlessUiLoop final : public UiLoop {
 public:
  HeadlessUiLoop();
  ~HeadlessUiLoop() override;

  void SetTimer(const void* owner, uint32_t id, uint32_t periodMs, TimerHandler handler) override;
  void KillTimer(const void* owner, uint32_t id) override;
  void Send(std::function<void()> fn) override;
  void Post(std::function<void()> fn) override;
  bool IsLoopThread() const override;
  int WaitAnyServing(std::span<Event* const> events, int32_t timeoutMs = kInfinite) override;

  void Run();   // until Quit
  void Quit();  // any thread; ends the running Run, or the next one at once
  void RunFor(int32_t ms);
  // Serves the loop until pred() is true (checked after every piece of work and
  // at least every 10 ms) or timeoutMs passed; returns pred().
  bool RunUntil(const std::function<bool()>& pred, int32_t timeoutMs);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace taviro
