#include "platform/TimerService.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

namespace taviro {

namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
constexpr int64_t kNsPerMs = 1'000'000;

// An id is (generation << 8) | slot index. The generation of a slot starts at 1
// and grows with every start in that slot, so an id is never 0, and slots are
// handed out round robin, so an id comes back only after 2^24 starts of every
// slot.
constexpr uint32_t kIndexBits = 8;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kMaxGeneration = (1u << (32 - kIndexBits)) - 1;
static_assert(TimerService::kMaxTimers == 1u << kIndexBits);

// Low enough to leave room above for the machine's own real-time threads.
constexpr int kServicePriority = 40;

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void SetEvent(void* context) {
  static_cast<Event*>(context)->Set();
}

void ConfigureServiceThread() {
  pthread_setname_np(pthread_self(), "taviro-timers");
  // The default slack lets the kernel wake us up to 50 us after a deadline.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  // Real-time scheduling keeps ticks on time on a busy machine. Without the
  // right (CAP_SYS_NICE or an rtprio limit) the call is refused and the thread
  // stays in normal scheduling, which is good enough on an idle machine.
  sched_param param{};
  param.sched_priority = kServicePriority;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

}  // namespace

struct TimerService::Impl {
  struct Slot {
    TimerId id = 0;        // 0: free
    int64_t periodNs = 0;  // 0: one-shot
    Callback callback = nullptr;
    void* context = nullptr;
  };

  std::mutex mutex;
  std::condition_variable wake;          // the earliest deadline moved up, or stop
  std::condition_variable callbackDone;  // the running callback returned
  std::array<Slot, kMaxTimers> slots{};
  std::array<int64_t, kMaxTimers> deadlines;  // absolute ns on CLOCK_MONOTONIC; kNever when free
  std::array<uint32_t, kMaxTimers> generations{};
  uint32_t nextSlot = 0;
  // The deadline the service thread sleeps to. While it is awake this is the
  // lowest value: it rescans the table before it sleeps, so a start then needs
  // no wake-up.
  int64_t sleepingUntil = std::numeric_limits<int64_t>::min();
  TimerId running = 0;  // the timer whose callback runs now
  std::thread::id serviceThreadId;
  bool stopping = false;
  std::atomic<uint64_t> missedTicks{0};
  std::thread thread;

  Impl() {
    deadlines.fill(kNever);
    thread = std::thread([this] { Serve(); });
  }

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      for (uint32_t i = 0; i < kMaxTimers; ++i) Free(i);
    }
    wake.notify_one();
    thread.join();
  }

  void Free(uint32_t index) {
    slots[index] = Slot{};
    deadlines[index] = kNever;
  }

  TimerId Start(uint32_t ms, bool periodic, Callback callback, void* context) {
    if (ms < kMinPeriodMs || ms > kMaxPeriodMs || callback == nullptr) return 0;
    const int64_t periodNs = int64_t{ms} * kNsPerMs;
    std::lock_guard lock(mutex);
    if (stopping) return 0;
    uint32_t index = nextSlot;
    for (uint32_t tried = 0; slots[index].id != 0; index = (index + 1) & kIndexMask)
      if (++tried == kMaxTimers) return 0;
    nextSlot = (index + 1) & kIndexMask;

    uint32_t generation = generations[index] + 1;
    if (generation > kMaxGeneration) generation = 1;
    generations[index] = generation;
    const TimerId id = (generation << kIndexBits) | index;

    slots[index] = Slot{id, periodic ? periodNs : 0, callback, context};
    const int64_t deadline = MonotonicNs() + periodNs;
    deadlines[index] = deadline;
    if (deadline < sleepingUntil) wake.notify_one();
    return id;
  }

  // A cancelled deadline is not worth a wake-up: the service thread finds
  // nothing due at the old deadline and sleeps on.
  bool Cancel(TimerId id) {
    if (id == 0) return false;
    std::unique_lock lock(mutex);
    const uint32_t index = id & kIndexMask;
    const bool live = slots[index].id == id;
    if (live) Free(index);
    if (running == id && std::this_thread::get_id() != serviceThreadId)
      callbackDone.wait(lock, [&] { return running != id; });
    return live;
  }

  void Serve() {
    ConfigureServiceThread();
    std::unique_lock lock(mutex);
    serviceThreadId = std::this_thread::get_id();
    while (!stopping) {
      const auto earliest = std::min_element(deadlines.begin(), deadlines.end());
      const int64_t due = *earliest;
      int64_t now = MonotonicNs();
      if (due > now) {
        sleepingUntil = due;
        if (due == kNever) {
          wake.wait(lock);
        } else {
          // An absolute wait on the monotonic clock (pthread_cond_clockwait).
          using namespace std::chrono;
          wake.wait_until(lock, steady_clock::time_point(nanoseconds(due)));
        }
        sleepingUntil = std::numeric_limits<int64_t>::min();
        continue;
      }

      const uint32_t index = static_cast<uint32_t>(earliest - deadlines.begin());
      const Slot slot = slots[index];
      if (slot.periodNs == 0) {
        Free(index);
      } else {
        // Deadlines advance by whole periods from the first one, so lateness
        // never accumulates; ticks already past are skipped, not bunched.
        int64_t next = due + slot.periodNs;
        if (next <= now) {
          const int64_t skipped = (now - next) / slot.periodNs + 1;
          missedTicks.fetch_add(static_cast<uint64_t>(skipped), std::memory_order_relaxed);
          next += skipped * slot.periodNs;
        }
        deadlines[index] = next;
      }

      running = slot.id;
      lock.unlock();
      slot.callback(slot.context);
      lock.lock();
      running = 0;
      callbackDone.notify_all();
    }
  }
};

TimerService::TimerService() : impl_(new Impl) {}

TimerService::~TimerService() {
  delete impl_;
}

TimerService& TimerService::Instance() {
  // Never destroyed: objects that cancel their timers during static
  // destruction still find the service.
  static TimerService* const service = new TimerService;
  return *service;
}

bool TimerService::GetPeriodRange(uint32_t& minMs, uint32_t& maxMs) const {
  minMs = kMinPeriodMs;
  maxMs = kMaxPeriodMs;
  return true;
}

TimerId TimerService::StartPeriodic(uint32_t periodMs, Event& event) {
  return impl_->Start(periodMs, true, SetEvent, &event);
}

TimerId TimerService::StartPeriodic(uint32_t periodMs, Callback callback, void* context) {
  return impl_->Start(periodMs, true, callback, context);
}

TimerId TimerService::StartOneShot(uint32_t delayMs, Event& event) {
  return StartOneShot(delayMs, SetEvent, &event);
}

TimerId TimerService::StartOneShot(uint32_t delayMs, Callback callback, void* context) {
  return impl_->Start(std::max(delayMs, kMinPeriodMs), false, callback, context);
}

bool TimerService::Cancel(TimerId id) {
  return impl_->Cancel(id);
}

uint64_t TimerService::MissedTicks() const {
  return impl_->missedTicks.load(std::memory_order_relaxed);
}

}  // namespace taviro
