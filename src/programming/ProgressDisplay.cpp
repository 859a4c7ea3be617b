/*
 * Filters progress reports for one bar and turns the accepted percent and name into a picture. An
 * accepted Offer stores both and asks for a repaint; the painter answers with Paint, which can
 * raise the stored percent and so affects what the next Offer accepts.
 */
#include "programming/ProgressDisplay.h"

#include <cstdio>

#include "programming/RemoteCodes.h"

namespace taviro {

std::string_view OperationName(int32_t op) {
  switch (op) {
    case OP_NONE:
      return "None";
    case OP_RUN:
      return "Run";
    case OP_BLANK:
      return "Blank";
    case OP_READ:
      return "Read";
    case OP_VERIFY:
      return "Verify";
    case OP_PROGRAM:
      return "Program";
    case OP_ERASE:
      return "Erase";
    case OP_LOADPROJECT:
      return "Load project";
    case OP_STOP:
      return "Stop";
    default:
      return "Unknown";
  }
}

bool ProgressDisplay::Offer(int32_t p, int32_t operation) {
  if (!Installed()) return false;
  const int32_t d = percent_;
  // From 0, reports of 40, 30 and 60 show 40 and then 60; 100 fills the bar, and a 5 after it
  // starts a new run.
  const bool moves =
      (p == 0 && d == 100) || (p == 100 && d > 0) || (p >= 1 && p <= 99 && (d >= 100 || d < p));
  if (!moves) return false;
  percent_ = p;
  name_ = OperationName(operation);
  Repaint();
  return true;
}

void ProgressDisplay::Clear() {
  percent_ = 0;
  Repaint();
}

ProgressDisplay::Picture ProgressDisplay::Paint(int32_t clientWidth) {
  // The rounding is stored, not just drawn: once 96 was painted as 100, a report of 3 counts as a
  // new start.
  if (percent_ >= 95) percent_ = 100;
  Picture picture;
  picture.percent = percent_;
  picture.filledWidth = static_cast<int32_t>(static_cast<int64_t>(clientWidth) * percent_ / 100);
  picture.text = Text(percent_, name_);
  return picture;
}

std::string ProgressDisplay::Text(int32_t percent, std::string_view name) {
  char text[128];
  const int n = static_cast<int>(name.size());
  if (percent < 1) return "Ready.";
  if (percent < 100) {
    std::snprintf(text, sizeof text, "%.*s... (%d%%)", n, name.data(), percent);
  } else {
    std::snprintf(text, sizeof text, "%.*s (100%%)", n, name.data());
  }
  return text;
}

}  // namespace taviro
