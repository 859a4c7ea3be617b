/*
 * Forwards log lines to one replaceable pane while holding its own mutex, taken before the pane's,
 * so a pane listener that logged back here would lock that mutex twice.
 */
#include "console/ConsoleLogSink.h"

namespace taviro {

void CConsoleLogSink::ConsoleLog(std::string_view text, int32_t level) {
  std::lock_guard lock(mutex_);
  if (pane_ != nullptr && pane_->IsVisible()) pane_->Append(text, level);
}

void CConsoleLogSink::Attach(CRichViewInform* pane) {
  std::lock_guard lock(mutex_);
  pane_ = pane;
}

CRichViewInform* CConsoleLogSink::Attached() const {
  std::lock_guard lock(mutex_);
  return pane_;
}

bool CConsoleLogSink::SaveAtShutdown() {
  std::lock_guard lock(mutex_);
  return pane_ != nullptr && pane_->IsVisible() && pane_->SaveToPgmLog();
}

}  // namespace taviro
