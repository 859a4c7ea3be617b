/*
 * Checks that log entries land in one file per kind and day, each closed by a CRLF, and that
 * threads appending together do not tear each other's entries. The fixture points TAVIRO_HOME at a
 * scratch folder and pins the date, so file names are predictable; both are process-wide and are
 * put back afterwards.
 */
#include "core/DataLog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/ScratchDir.h"

namespace taviro {
namespace {

using test::ReadFileBytes;

class DataLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("TAVIRO_HOME");
    // An empty savedHome_ stands for a variable that was not set, and TearDown then unsets it.
    if (home != nullptr) savedHome_ = home;
    ::setenv("TAVIRO_HOME", dir_.Path().c_str(), 1);
    Clock::SetTodayForTest(LocalDate{2009, 3, 5});
  }
  void TearDown() override {
    Clock::SetTodayForTest(std::nullopt);
    if (savedHome_.empty()) {
      ::unsetenv("TAVIRO_HOME");
    } else {
      ::setenv("TAVIRO_HOME", savedHome_.c_str(), 1);
    }
  }
  test::ScratchDir dir_;
  std::string savedHome_;
};

TEST_F(DataLogTest, EntriesOfOneDayGoIntoOneFileInOrder) {
  AppendDataLog(DATALOG_WORK_REPORT, "UPDATE work_report SET pass = 3");
  AppendDataLog(DATALOG_WORK_REPORT, "second");
  AppendDataLog(DATALOG_LABEL, "N\r\nP1\r\n");
  EXPECT_EQ(ReadFileBytes(dir_ / "data/eDATAPAGE-2009-03-05.txt"),
            "UPDATE work_report SET pass = 3\r\nsecond\r\n");
  // The entry's own line end is kept and another one is appended, hence the blank line.
  EXPECT_EQ(ReadFileBytes(dir_ / "data/Lable-2009-03-05.txt"), "N\r\nP1\r\n\r\n");

  Clock::SetTodayForTest(LocalDate{2010, 12, 31});
  AppendDataLog(DATALOG_MEMBER, "next day");
  EXPECT_EQ(ReadFileBytes(dir_ / "data/eMEMBER-2010-12-31.txt"), "next day\r\n");
}

TEST_F(DataLogTest, UnwritableFolderLosesTheEntrySilently) {
  // A plain file takes the folder's name, so the folder cannot be created. This also works for a
  // user whom permissions would not stop.
  test::WriteFileBytes(dir_ / "data", "a file where the folder should be");
  AppendDataLog(DATALOG_PROJECT, "lost");
  EXPECT_EQ(ReadFileBytes(dir_ / "data"), "a file where the folder should be");
}

TEST_F(DataLogTest, ConcurrentEntriesNeverMix) {
  constexpr int kThreads = 4;
  constexpr int kEntries = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, because the loop changes it while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < kEntries; ++i) {
        AppendDataLog(DATALOG_PROJECT,
                      std::string(500, static_cast<char>('a' + t)) + std::to_string(i));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::istringstream lines(ReadFileBytes(dir_ / "data/ePROJECT-2009-03-05.txt"));
  std::set<std::string> seen;
  for (std::string line; std::getline(lines, line);) {
    ASSERT_FALSE(line.empty());
    // getline splits at the LF and leaves the CR of the line end.
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    // An intact entry is 500 equal letters and then its number, so the first differing character
    // sits at index 500.
    ASSERT_EQ(line.find_first_not_of(line[0]), 500u) << "mixed entry";
    seen.insert(line);
  }
  // Letter and number make each entry unique, so 4 x 50 = 200 distinct lines mean that none was
  // lost.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEntries));
}

}  // namespace
}  // namespace taviro
