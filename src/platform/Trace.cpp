/*
 * Formats each trace line into a fixed buffer, cutting off what goes beyond 1023 characters, and
 * passes it to the hook, to stderr or to both under one mutex, so lines from several threads never
 * mix.
 */
#include "platform/Trace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace taviro {

namespace {
std::mutex g_hookMutex;
TraceHook g_hook = nullptr;
void* g_hookContext = nullptr;
}  // namespace

bool TraceEnabled() {
  static const bool enabled = std::getenv("TAVIRO_TRACE") != nullptr;
  return enabled;
}

void Trace(const char* format, ...) {
  std::lock_guard lock(g_hookMutex);
  if (!TraceEnabled() && g_hook == nullptr) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The hook runs with g_hookMutex held, so it must not call Trace or SetTraceHookForTest.
  if (g_hook != nullptr) g_hook(line, g_hookContext);
  if (TraceEnabled()) std::fputs(line, stderr);
}

void SetTraceHookForTest(TraceHook hook, void* context) {
  std::lock_guard lock(g_hookMutex);
  g_hook = hook;
  g_hookContext = context;
}

}  // namespace taviro
