#pragma once
// The coloured log pane: the console log of the main form, the pane of every
// thread monitor and of the start-up window. This is the pane's content and
// rules without any widget; a Qt view renders the runs and follows changes.
//
// Text is kept exactly as appended, line ends included ("\r\n" from every
// caller), as a list of runs, one per Append, each in its level's colour.
// A pane never holds more than 999 lines: before an Append that finds more,
// the whole text goes to the day's PGM log file and the pane is emptied.
//
// Threads: Append, Clear, SaveToPgmLog and every read may be called from any
// thread; a mutex keeps each call whole. Two appends from different threads
// land one after the other, never interleaved inside a run.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

namespace taviro {

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

// How a level's text looks in a pane.
struct LogStyle {
  Rgb colour;
  bool underline = false;
  bool operator==(const LogStyle&) const = default;
};

// Level 1 red underlined, 2 yellow, 4 magenta, 5 orange, 6 green; 3 and every
// other level the pane's default dark grey.
LogStyle StyleOfLevel(int32_t level);

// One appended text with its look.
struct LogRun {
  std::string text;   // as appended; line ends included
  int32_t level = 0;  // the level given to Append; 0 for AppendPlain
  LogStyle style;
  bool operator==(const LogRun&) const = default;
};

class CRichViewInform {
 public:
  // Base format of every pane: not bold, not italic, not underlined.
  static constexpr std::string_view kFontFace = "Courier New";
  static constexpr int32_t kFontPoints = 10;
  static constexpr Rgb kDefaultColour{20, 20, 20};
  // A pane holding more lines than this is saved and emptied before the next
  // append (see LineCount).
  static constexpr int32_t kMaxLines = 999;

  // What a view needs to draw the pane. clears counts Clear calls (spills
  // included): while it is unchanged, runs only grow at the end, so a view
  // may append runs[shown..] instead of redrawing.
  struct Snapshot {
    uint64_t revision = 0;
    uint64_t clears = 0;
    std::vector<LogRun> runs;
  };
  // Called after every change, on the thread that made it, outside the
  // pane's lock. It must return quickly and must not log (a Qt view posts a
  // repaint request to its own thread and reads a Snapshot there).
  using Listener = std::function<void()>;

  CRichViewInform() = default;
  CRichViewInform(const CRichViewInform&) = delete;
  CRichViewInform& operator=(const CRichViewInform&) = delete;

  // Appends text in the level's colour (StyleOfLevel).
  void Append(std::string_view text, int32_t level);
  // Appends text in the pane's default colour, for panes that show no
  // levels (the thread monitor). Same line limit as Append.
  void AppendPlain(std::string_view text);
  void Clear();
  // Appends the whole text to today's PGM log file (PgmLogFile), creating
  // the logs folder when missing. The text is written as appended, so the
  // file gets the callers' "\r\n" line ends. false when the folder or the
  // file cannot be made or opened, or the text was not written completely.
  // The pane is not emptied.
  bool SaveToPgmLog();

  // Whether the pane is shown on screen; a log sink only appends to a
  // visible pane. A new pane is visible.
  void SetVisible(bool visible);
  bool IsVisible() const;

  // Lines as a rich-text control counts them: line breaks + 1, so an empty
  // pane has 1 line and 999 lines each ended by "\r\n" make 1000. A break is
  // "\r\n", a lone "\r" or a lone "\n" (a "\r" and "\n" appended separately
  // still make one break). Word wrap is not counted.
  int32_t LineCount() const;
  std::string Text() const;
  uint64_t Revision() const;  // grows with every change; 0 for a new pane
  Snapshot TakeSnapshot() const;
  // nullptr removes it. A call already under way may still finish after
  // this returns.
  void SetListener(Listener listener);

  // Paths::ProgramDir()/logs/PGM-yyyymmdd.txt.
  static std::filesystem::path PgmLogFile(const LocalDate& date);

 private:
  void AppendRun(std::string_view text, int32_t level, LogStyle style);
  void ClearLocked();
  bool SaveLocked() const;
  std::string TextLocked() const;
  void Changed();  // bumps the revision; caller holds the lock
  void Notify();   // calls the listener; caller holds no lock

  mutable std::mutex mutex_;
  std::vector<LogRun> runs_;
  int32_t breaks_ = 0;
  bool endsWithCr_ = false;  // a following "\n" completes that break
  uint64_t revision_ = 0;
  uint64_t clears_ = 0;
  bool visible_ = true;
  std::shared_ptr<const Listener> listener_;
};

}  // namespace taviro
