/*
 * Points TAVIRO_HOME at a new temporary directory and fixes today's date before each test, then
 * undoes both. The environment and the clock override are shared by the whole process, so tests
 * using this fixture must not run in parallel threads.
 */
#pragma once
// A scratch program directory (TAVIRO_HOME) and a fixed date for tests that
// write PGM log files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Clock.h"

namespace taviro {

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A local array, because mkdtemp writes the final name into it.
    char pattern[] = "/tmp/taviro-log-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    const char* old = std::getenv("TAVIRO_HOME");
    if (old != nullptr) oldHome_ = old;
    // Kept apart from the text so that a variable set to an empty string is restored as empty, not
    // removed.
    hadHome_ = old != nullptr;
    ::setenv("TAVIRO_HOME", home_.c_str(), 1);
    Clock::SetTodayForTest(LocalDate{2024, 3, 9});
  }
  void TearDown() override {
    Clock::SetTodayForTest(std::nullopt);
    if (hadHome_) {
      ::setenv("TAVIRO_HOME", oldHome_.c_str(), 1);
    } else {
      ::unsetenv("TAVIRO_HOME");
    }
    std::filesystem::remove_all(home_);
  }

  std::filesystem::path LogFile(const char* name) const { return home_ / "logs" / name; }
  // A missing file reads as an empty string.
  static std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path home_;

 private:
  std::string oldHome_;
  bool hadHome_ = false;
};

}  // namespace taviro
