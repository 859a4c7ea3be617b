#include "platform/UiLoop.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Clock.h"

namespace taviro {

namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

int64_t DeadlineAfter(int32_t timeoutMs) {
  return timeoutMs == kInfinite ? kNever : Clock::NowMs() + std::max<int32_t>(timeoutMs, 0);
}

// The time-out argument of WaitAny for a wait until deadlineMs.
int32_t TimeoutUntil(int64_t deadlineMs) {
  if (deadlineMs == kNever) return kInfinite;
  const int64_t left = deadlineMs - Clock::NowMs();
  return static_cast<int32_t>(std::clamp<int64_t>(left, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

struct HeadlessUiLoop::Impl {
  struct SendRequest {
    std::function<void()>* fn;
    bool done = false;
  };
  struct Timer {
    const void* owner;
    uint32_t id;
    int64_t periodMs;
    int64_t dueMs;
    // Shared so that a handler that kills or resets its own timer keeps running.
    std::shared_ptr<const TimerHandler> handler;
  };

  const std::thread::id loopThread = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable sendDone;
  std::deque<SendRequest*> sends;
  std::deque<std::function<void()>> posts;
  std::vector<Timer> timers;  // few; kept in the order they were first set
  bool quit = false;
  Event sendPending;  // a Send is queued
  Event workPending;  // a post, a timer change or Quit

  // Runs the queued Send requests; false when there were none. Loop thread.
  bool RunSends() {
    std::unique_lock lock(mutex);
    if (sends.empty()) return false;
    while (!sends.empty()) {
      SendRequest* request = sends.front();
      sends.pop_front();
      lock.unlock();
      (*request->fn)();
      lock.lock();
      request->done = true;
      sendDone.notify_all();
    }
    return true;
  }

  // Does one piece of work, sends first, then one post, then one due timer,
  // or waits until work arrives, a timer is due or wakeByMs passes.
  // Returns true when it did some work. Loop thread.
  bool ServeOne(int64_t wakeByMs) {
    sendPending.Reset();
    workPending.Reset();
    if (RunSends()) return true;

    std::unique_lock lock(mutex);
    if (!posts.empty()) {
      std::function<void()> fn = std::move(posts.front());
      posts.pop_front();
      lock.unlock();
      fn();
      return true;
    }

    const int64_t now = Clock::NowMs();
    auto next = std::min_element(timers.begin(), timers.end(),
                                 [](const Timer& a, const Timer& b) { return a.dueMs < b.dueMs; });
    if (next != timers.end() && next->dueMs <= now) {
      // A late loop delays the next tick instead of firing the missed ones.
      next->dueMs += next->periodMs;
      if (next->dueMs <= now) next->dueMs = now + next->periodMs;
      const std::shared_ptr<const TimerHandler> handler = next->handler;
      const uint32_t id = next->id;
      lock.unlock();
      if (*handler) (*handler)(id);
      return true;
    }

    const int64_t wakeAt = next == timers.end() ? wakeByMs : std::min(wakeByMs, next->dueMs);
    lock.unlock();
    Event* const events[] = {&sendPending, &workPending};
    WaitAny(events, TimeoutUntil(wakeAt));
    return false;
  }
};

HeadlessUiLoop::HeadlessUiLoop() : impl_(std::make_unique<Impl>()) {}

HeadlessUiLoop::~HeadlessUiLoop() {
  // No sender may stay blocked on a loop that is gone.
  impl_->RunSends();
}

void HeadlessUiLoop::SetTimer(const void* owner, uint32_t id, uint32_t periodMs,
                              TimerHandler handler) {
  const int64_t period = std::max<uint32_t>(periodMs, 1);
  auto shared = std::make_shared<const TimerHandler>(std::move(handler));
  {
    std::lock_guard lock(impl_->mutex);
    const int64_t due = Clock::NowMs() + period;
    auto it = std::find_if(impl_->timers.begin(), impl_->timers.end(),
                           [&](const Impl::Timer& t) { return t.owner == owner && t.id == id; });
    if (it == impl_->timers.end()) {
      impl_->timers.push_back({owner, id, period, due, std::move(shared)});
    } else {
      it->periodMs = period;
      it->dueMs = due;
      it->handler = std::move(shared);
    }
  }
  impl_->workPending.Set();
}

void HeadlessUiLoop::KillTimer(const void* owner, uint32_t id) {
  std::lock_guard lock(impl_->mutex);
  std::erase_if(impl_->timers,
                [&](const Impl::Timer& t) { return t.owner == owner && t.id == id; });
}

void HeadlessUiLoop::Send(std::function<void()> fn) {
  if (IsLoopThread()) {
    fn();
    return;
  }
  Impl::SendRequest request{&fn};
  {
    std::lock_guard lock(impl_->mutex);
    impl_->sends.push_back(&request);
  }
  impl_->sendPending.Set();
  std::unique_lock lock(impl_->mutex);
  impl_->sendDone.wait(lock, [&] { return request.done; });
}

void HeadlessUiLoop::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->posts.push_back(std::move(fn));
  }
  impl_->workPending.Set();
}

bool HeadlessUiLoop::IsLoopThread() const {
  return std::this_thread::get_id() == impl_->loopThread;
}

int HeadlessUiLoop::WaitAnyServing(std::span<Event* const> events, int32_t timeoutMs) {
  if (!IsLoopThread()) return WaitAny(events, timeoutMs);
  std::vector<Event*> all(events.begin(), events.end());
  all.push_back(&impl_->sendPending);
  const int sendIndex = static_cast<int>(events.size());
  const int64_t deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    impl_->sendPending.Reset();
    impl_->RunSends();
    const int index = WaitAny(all, TimeoutUntil(deadline));
    if (index != sendIndex) return index;
  }
}

void HeadlessUiLoop::Run() {
  for (;;) {
    {
      std::lock_guard lock(impl_->mutex);
      if (impl_->quit) {
        impl_->quit = false;
        return;
      }
    }
    impl_->ServeOne(kNever);
  }
}

void HeadlessUiLoop::Quit() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->quit = true;
  }
  impl_->workPending.Set();
}

void HeadlessUiLoop::RunFor(int32_t ms) {
  const int64_t end = DeadlineAfter(ms);
  while (Clock::NowMs() < end) impl_->ServeOne(end);
}

bool HeadlessUiLoop::RunUntil(const std::function<bool()>& pred, int32_t timeoutMs) {
  constexpr int64_t kCheckEveryMs = 10;
  const int64_t end = DeadlineAfter(timeoutMs);
  while (!pred()) {
    const int64_t now = Clock::NowMs();
    if (now >= end) return false;
    impl_->ServeOne(std::min(end, now + kCheckEveryMs));
  }
  return true;
}

}  // namespace taviro
