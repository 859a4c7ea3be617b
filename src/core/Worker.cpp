#include "core/Worker.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "platform/Trace.h"

namespace taviro {

namespace {
uint32_t OwnThreadHandle() {
  return static_cast<uint32_t>(::gettid());
}
}  // namespace

CWorker::CWorker(ILogSink* owner, int eventCount, const Lines& lines, UiLoop* ui)
    : owner_(owner), eventCount_(std::clamp(eventCount, 1, kMaxEvents)), lines_(lines), ui_(ui) {
  for (int i = 0; i < kMaxEvents; ++i) eventPointers_[i] = &events_[i];
}

CWorker::~CWorker() {
  Shutdown();
}

bool CWorker::Takeoff() {
  // Checked before the reset: a running thread must not lose events that
  // are set and not yet handled.
  if (thread_.joinable()) return false;
  for (Event& event : events_) event.Reset();
  started_.Reset();
  exited_.Reset();
  try {
    thread_ = std::thread(&CWorker::ThreadMain, this);
  } catch (const std::system_error&) {
    return false;
  }
  started_.Wait();

  const uint32_t handle = handle_.load();
  const auto object = static_cast<uint32_t>(thread_.native_handle());
  if (lines_.takeoffLog != nullptr) {
    char text[256];
    std::snprintf(text, sizeof text, lines_.takeoffLog, handle);
    Log(text, LOG_INFO);
  }
  TraceTakeoff(handle, object);
  return OnTakeoff();
}

void CWorker::Shutdown() {
  if (!thread_.joinable()) return;
  if (handle_.load() == OwnThreadHandle()) {
    Trace("____ Shutdown refused: called on the worker's own thread ____\r\n");
    return;
  }
  events_[kEventEnd].Set();
  // The thread may be inside a Send to the console's loop; keep serving it
  // until the thread is past its last Send, or both would wait forever.
  if (ui_ != nullptr && ui_->IsLoopThread()) {
    Event* exited[] = {&exited_};
    ui_->WaitAnyServing(exited);
  }
  // A Send served above may have shut this worker down already.
  if (thread_.joinable()) thread_.join();
  handle_.store(0);
}

void CWorker::Log(std::string_view text, int32_t level) {
  if (monitor_.IsVisible()) {
    monitor_.Pane().AppendPlain(text);
  } else if (owner_ != nullptr) {
    owner_->Log(text, level);
  }
}

Event& CWorker::GetEvent(int index) {
  if (index < 0 || index >= eventCount_) {
    Trace("____ GetEvent : no event %d ____\r\n", index);
    return spare_;
  }
  return events_[index];
}

void CWorker::Run() {
  for (;;) {
    const int index = WaitEvents();
    if (index < 0) continue;
    events_[index].Reset();
    if (index == kEventEnd) {
      TraceShutdown();
      return;
    }
    OnEvent(index);
  }
}

void CWorker::OnEvent(int /*index*/) {}

void CWorker::TraceTakeoff(uint32_t handle, uint32_t object) {
  if (lines_.takeoffTrace != nullptr) Trace(lines_.takeoffTrace, handle, object);
}

int CWorker::WaitEvents(int32_t timeoutMs) {
  return WaitAny(Events(), timeoutMs);
}

void CWorker::TraceShutdown() const {
  if (lines_.shutdownTrace != nullptr) Trace("%s", lines_.shutdownTrace);
}

void CWorker::ThreadMain() {
  handle_.store(OwnThreadHandle());
  started_.Set();
  Run();
  exited_.Set();
}

}  // namespace taviro
