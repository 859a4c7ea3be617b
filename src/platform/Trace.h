#pragma once
// Debug trace channel: the "==== ... ====" lines a developer follows. They go
// to stderr when the environment variable TAVIRO_TRACE is set and nowhere
// otherwise; never to the operator, never to a file.

#include <cstdarg>

namespace taviro {

bool TraceEnabled();
// printf-style; the text carries its own "\r\n" like every log text.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Tests only: capture trace lines instead of (or besides) stderr.
using TraceHook = void (*)(const char* line, void* context);
void SetTraceHookForTest(TraceHook hook, void* context);

}  // namespace taviro
