/*
 * Stores log text as styled runs and counts line breaks as they arrive, so the line limit is
 * tested without rescanning. AppendRun spills a full pane to the day's file, adds the run and
 * bumps the revision under the mutex, then calls the listener unlocked. The mutex is not
 * recursive: the Locked helpers and Changed expect it held, Notify expects it free.
 */
#include "console/RichViewInform.h"


#include <cstdio>
#include <system_error>

#include "core/LogSink.h"
#include "platform/FileIo.h"
#include "platform/Paths.h"

namespace taviro {

LogStyle StyleOfLevel(int32_t level) {
  switch (level) {
    case LOG_ALARM:
      return {{170, 0, 0}, true};
    case LOG_FAILURE:
      return {{200, 200, 0}, false};
    case LOG_LINK:
      return {{200, 0, 100}, false};
    case LOG_DATABASE:
      return {{200, 100, 0}, false};
    case LOG_SUCCESS:
      return {{0, 100, 0}, false};
    default:
      return {CRichViewInform::kDefaultColour, false};
  }
}

void CRichViewInform::Append(std::string_view text, int32_t level) {
  AppendRun(text, level, StyleOfLevel(level));
}

void CRichViewInform::AppendPlain(std::string_view text) {
  AppendRun(text, 0, LogStyle{kDefaultColour, false});
}

void CRichViewInform::AppendRun(std::string_view text, int32_t level, LogStyle style) {
  {
    std::lock_guard lock(mutex_);
    // A failed save loses that batch; the pane is emptied all the same so
    // that it never grows without bound.
    if (breaks_ + 1 > kMaxLines) {
      // Reached at 999 breaks; at 998 the run is still added first. One long text can therefore
      // pass the limit until the next append.
      SaveLocked();
      ClearLocked();
    }
    runs_.push_back(LogRun{std::string(text), level, style});
    // endsWithCr_ outlives the call: "a\r" followed by "\nb" counts one break, while "\n\r" counts
    // two.
    for (char c : text) {
      if (c == '\r') {
        ++breaks_;
        endsWithCr_ = true;
      } else {
        if (c == '\n' && !endsWithCr_) ++breaks_;
        endsWithCr_ = false;
      }
    }
    Changed();
  }
  Notify();
}

void CRichViewInform::Clear() {
  {
    std::lock_guard lock(mutex_);
    ClearLocked();
  }
  Notify();
}

void CRichViewInform::ClearLocked() {
  runs_.clear();
  breaks_ = 0;
  endsWithCr_ = false;
  ++clears_;
  Changed();
}

bool CRichViewInform::SaveToPgmLog() {
  std::lock_guard lock(mutex_);
  return SaveLocked();
}

// Under the lock, so that a spill and a save at shutdown never write the
// same text twice or out of order.
bool CRichViewInform::SaveLocked() const {
  // Dated when saved, so lines appended before midnight can land in the next day's file.
  const std::filesystem::path file = PgmLogFile(Clock::Today());
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  // Tests the error code because create_directories also returns false when the folder already
  // exists.
  if (error) return false;
  return AppendToFile(file, TextLocked());
}

// Only stores the flag: Append does not consult it, and neither the revision nor the listener
// reacts.
void CRichViewInform::SetVisible(bool visible) {
  std::lock_guard lock(mutex_);
  visible_ = visible;
}

bool CRichViewInform::IsVisible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

int32_t CRichViewInform::LineCount() const {
  std::lock_guard lock(mutex_);
  return breaks_ + 1;
}

std::string CRichViewInform::Text() const {
  std::lock_guard lock(mutex_);
  return TextLocked();
}

std::string CRichViewInform::TextLocked() const {
  std::string text;
  for (const LogRun& run : runs_) text += run.text;
  return text;
}

uint64_t CRichViewInform::Revision() const {
  std::lock_guard lock(mutex_);
  return revision_;
}

// One lock covers all three, so the revision and clears match the copied runs.
CRichViewInform::Snapshot CRichViewInform::TakeSnapshot() const {
  std::lock_guard lock(mutex_);
  return Snapshot{revision_, clears_, runs_};
}

void CRichViewInform::SetListener(Listener listener) {
  auto shared = listener ? std::make_shared<const Listener>(std::move(listener)) : nullptr;
  std::lock_guard lock(mutex_);
  listener_ = std::move(shared);
}

void CRichViewInform::Changed() {
  ++revision_;
}

void CRichViewInform::Notify() {
  std::shared_ptr<const Listener> listener;
  {
    std::lock_guard lock(mutex_);
    // The shared copy keeps the callable alive if SetListener replaces it during the call.
    listener = listener_;
  }
  if (listener) (*listener)();
}

std::filesystem::path CRichViewInform::PgmLogFile(const LocalDate& date) {
  char name[32];
  std::snprintf(name, sizeof name, "PGM-%d%02d%02d.txt", date.year, date.month, date.day);
  return Paths::ProgramDir() / "logs" / name;
}

}  // namespace taviro
