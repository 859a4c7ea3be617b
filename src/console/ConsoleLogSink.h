#pragma once
// Where the console's own lines and those of its workers (while their
// monitors are hidden) end up: the pane attached here. During start-up that
// is the start-up window's pane; once the main form is ready the console log
// pane takes over. A line that finds no pane, or a hidden one, is dropped.
//
// Threads: ConsoleLog (and Log and the shorthands) from any thread; Attach
// and SaveAtShutdown on the console's thread.

#include <cstdint>
#include <mutex>
#include <string_view>

#include "console/RichViewInform.h"
#include "core/LogSink.h"

namespace taviro {

class CConsoleLogSink final : public ILogSink {
 public:
  CConsoleLogSink() = default;
  CConsoleLogSink(const CConsoleLogSink&) = delete;
  CConsoleLogSink& operator=(const CConsoleLogSink&) = delete;

  // Appends in the level's colour when a pane is attached and visible.
  void ConsoleLog(std::string_view text, int32_t level);
  void Log(std::string_view text, int32_t level) override { ConsoleLog(text, level); }

  // Makes pane the destination (nullptr: none). When Attach returns, no
  // append to the previous pane is still under way, so its owner may
  // delete it.
  void Attach(CRichViewInform* pane);
  CRichViewInform* Attached() const;

  // At shutdown: saves the attached pane to the PGM log file when it is
  // visible, without emptying it. false when nothing was saved or the save
  // failed.
  bool SaveAtShutdown();

 private:
  // Held for a whole append so that Attach can wait for appends under way.
  mutable std::mutex mutex_;
  CRichViewInform* pane_ = nullptr;
};

}  // namespace taviro
