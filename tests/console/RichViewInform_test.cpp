/*
 * Checks the log pane: the style of each level, line counting, change notification, appends from
 * several threads, and saving to the dated PGM file. Text goes in through Append and is examined
 * through snapshots, Text and LineCount. The PgmLog tests add the scratch home and fixed date of
 * LogFileTest, because saving, and the spill at a thousand lines, write to disk.
 */
#include "console/RichViewInform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "LogFixture.h"

namespace taviro {
namespace {

constexpr LogStyle kPlain{{20, 20, 20}, false};

// Levels outside 1 to 6 get the same plain style as 3, yet the run keeps the number it was given.
// Level 1 comes twice and is followed by level 2, which would show an underline carried over.
// Equal neighbours are not merged: one append makes one run.
TEST(RichViewInform, EachLevelGetsItsColourAndNoStyleLeaksToTheNext) {
  struct Case {
    int32_t level;
    LogStyle style;
  };
  const Case cases[] = {
      {1, {{170, 0, 0}, true}},
      {1, {{170, 0, 0}, true}},
      {2, {{200, 200, 0}, false}},
      {3, kPlain},
      {4, {{200, 0, 100}, false}},
      {5, {{200, 100, 0}, false}},
      {6, {{0, 100, 0}, false}},
      {0, kPlain},
      {7, kPlain},
      {352, kPlain},
      {-1, kPlain},
  };
  CRichViewInform pane;
  for (const Case& c : cases) pane.Append("line\r\n", c.level);
  const auto runs = pane.TakeSnapshot().runs;
  ASSERT_EQ(runs.size(), std::size(cases));
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].level, cases[i].level);
    EXPECT_EQ(runs[i].style, cases[i].style);
  }
}

// The count is the number of breaks plus one, so an empty pane has one line and text ending in a
// break has an empty last line. A lone CR or LF is a break and CR LF is a single one, but "\n\r"
// is two breaks and gives 3.
TEST(RichViewInform, CountsLinesAsARichTextControlDoes) {
  struct Case {
    std::vector<const char*> appends;
    int32_t lines;
  };
  const Case cases[] = {
      {{}, 1},
      {{"abc"}, 1},
      {{"abc", "def\r\n"}, 2},  // no line end: the next text continues the line
      {{"a\r\n", "b\r\n"}, 3},
      {{"a\rb\nc"}, 3},
      {{"a\r", "\nb"}, 2},  // a split "\r\n" is still one break
      {{"\n\r"}, 3},
  };
  for (const Case& c : cases) {
    CRichViewInform pane;
    std::string text;
    for (const char* t : c.appends) {
      pane.Append(t, 3);
      text += t;
    }
    EXPECT_EQ(pane.LineCount(), c.lines) << text;
    EXPECT_EQ(pane.Text(), text);
  }
}

TEST(RichViewInform, ClearEmptiesAndCountsAsAClear) {
  CRichViewInform pane;
  pane.Append("one\r\n", 2);
  const auto before = pane.TakeSnapshot();
  pane.Clear();
  const auto after = pane.TakeSnapshot();
  EXPECT_TRUE(after.runs.empty());
  EXPECT_EQ(pane.LineCount(), 1);
  // The revision grows with a change, while clears grows by one when the pane is emptied, so a
  // reader can tell a fresh start from added text.
  EXPECT_GT(after.revision, before.revision);
  EXPECT_EQ(after.clears, before.clears + 1);
}

TEST(RichViewInform, ListenerRunsOutsideTheLockAfterEachChange) {
  CRichViewInform pane;
  std::vector<std::string> seen;
  // Reading the pane from the listener would deadlock if it ran under the lock.
  pane.SetListener([&] { seen.push_back(pane.Text()); });
  pane.Append("a", 3);
  pane.AppendPlain("b");
  pane.Clear();
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "ab", ""}));
  // A null listener switches notification off, so the append that follows leaves seen at three
  // entries.
  pane.SetListener(nullptr);
  pane.Append("c", 3);
  EXPECT_EQ(seen.size(), 3u);
}

TEST(RichViewInform, AppendsFromSeveralThreadsStayWhole) {
  CRichViewInform pane;
  // Atomic because the listener may run on several appending threads at once.
  std::atomic<int> notified{0};
  pane.SetListener([&] { ++notified; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&pane] {
      for (int i = 0; i < 100; ++i) pane.Append("0123456789\r\n", 3);
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads times 100 lines give 400 breaks, hence 401 lines; that stays well below the thousand
  // at which the pane would spill and empty itself.
  EXPECT_EQ(pane.LineCount(), 401);
  EXPECT_EQ(notified.load(), 400);
  for (const LogRun& run : pane.TakeSnapshot().runs) EXPECT_EQ(run.text, "0123456789\r\n");
}

using PgmLog = LogFileTest;

TEST_F(PgmLog, SavesIntoANewLogsFolderAndAppendsOnTheSameDay) {
  CRichViewInform pane;
  pane.Append("first\r\n", 3);
  ASSERT_FALSE(std::filesystem::exists(home_ / "logs"));
  EXPECT_TRUE(pane.SaveToPgmLog());
  pane.Append("second\r\n", 1);
  EXPECT_TRUE(pane.SaveToPgmLog());
  // A save writes the whole pane, not just what is new since the last one, so "first" appears
  // twice.
  EXPECT_EQ(ReadFile(LogFile("PGM-20240309.txt")), "first\r\nfirst\r\nsecond\r\n");
  EXPECT_EQ(pane.Text(), "first\r\nsecond\r\n");  // saving does not empty the pane
}

TEST_F(PgmLog, ANewDayGoesToTheNewDaysFile) {
  CRichViewInform pane;
  pane.Append("before midnight\r\n", 3);
  EXPECT_TRUE(pane.SaveToPgmLog());
  // Without this the second save would carry the old day's line into the new file as well.
  pane.Clear();
  Clock::SetTodayForTest(LocalDate{2024, 3, 10});
  pane.Append("after midnight\r\n", 3);
  EXPECT_TRUE(pane.SaveToPgmLog());
  EXPECT_EQ(ReadFile(LogFile("PGM-20240309.txt")), "before midnight\r\n");
  EXPECT_EQ(ReadFile(LogFile("PGM-20240310.txt")), "after midnight\r\n");
}

TEST_F(PgmLog, TheThousandthLineSpillsThePreviousLinesFirst) {
  CRichViewInform pane;
  std::string first999;
  for (int i = 1; i <= 999; ++i) {
    const std::string line = "line " + std::to_string(i) + "\r\n";
    pane.Append(line, 3);
    first999 += line;
  }
  EXPECT_EQ(pane.LineCount(), 1000);
  EXPECT_FALSE(std::filesystem::exists(LogFile("PGM-20240309.txt")));  // 999th did not spill

  pane.Append("line 1000\r\n", 2);
  EXPECT_EQ(ReadFile(LogFile("PGM-20240309.txt")), first999);
  EXPECT_EQ(pane.Text(), "line 1000\r\n");
  EXPECT_EQ(pane.TakeSnapshot().clears, 1u);
}

TEST_F(PgmLog, AFailedSaveReportsFalseAndTheSpillStillEmptiesThePane) {
  // A plain file where the logs folder belongs: nothing can be written.
  std::ofstream(home_ / "logs") << "in the way";
  CRichViewInform pane;
  pane.Append("text\r\n", 3);
  EXPECT_FALSE(pane.SaveToPgmLog());

  for (int i = 1; i < 999; ++i) pane.Append("x\r\n", 3);  // 999 lines with the first
  // This append triggers the spill. The save fails, but the pane is emptied anyway, which keeps
  // its size bounded at the price of losing the 999 lines.
  pane.Append("next\r\n", 3);
  EXPECT_EQ(pane.Text(), "next\r\n");
}

}  // namespace
}  // namespace taviro
