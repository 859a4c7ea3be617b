#pragma once
// The "Thread monitor": a worker's diagnostic window, hidden unless a
// developer shows it to follow one worker. While it is shown, the worker's
// log lines go to its pane instead of the console. This is the window's
// model; the Qt shell draws it with a "Clear" and a "Cancel" (hide) button.

#include <atomic>
#include <string_view>

#include "console/RichViewInform.h"

namespace taviro {

class CMonitor {
 public:
  static constexpr std::string_view kCaption = "Thread monitor";

  CMonitor() = default;
  CMonitor(const CMonitor&) = delete;
  CMonitor& operator=(const CMonitor&) = delete;

  // Any thread.
  void Show() { visible_.store(true); }
  void Hide() { visible_.store(false); }  // the "Cancel" button
  bool IsVisible() const { return visible_.load(); }
  void Clear() { pane_.Clear(); }  // the "Clear" button: this monitor's pane only

  CRichViewInform& Pane() { return pane_; }
  const CRichViewInform& Pane() const { return pane_; }

 private:
  CRichViewInform pane_;
  std::atomic<bool> visible_{false};
};

}  // namespace taviro
