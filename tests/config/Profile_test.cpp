/*
 * Checks Profile against real ini files in a scratch directory: lookups and their defaults, cuts
 * to a buffer size, byte-exact rewrites, refused writes and concurrent writers. A test either puts
 * content in place through Fixture or starts with no file, then builds a Profile on that path.
 * Rewrites are compared as raw bytes, because reading back through Profile would not reveal a lost
 * comment or a changed line end. Googletest builds a new fixture object per test, so no content
 * carries over.
 */
#include "platform/Profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "config/ScratchDir.h"

namespace taviro {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

class ProfileTest : public ::testing::Test {
 protected:
  // Replaces the whole file, so a loop over cases can call it repeatedly without leftovers from
  // the case before.
  std::filesystem::path Fixture(std::string_view bytes) {
    WriteFileBytes(file_, bytes);
    return file_;
  }
  test::ScratchDir dir_;
  // Must stay below dir_: members are initialized in declaration order, and this path is built
  // from the directory.
  std::filesystem::path file_ = dir_ / "Taviro.ini";
};

TEST_F(ProfileTest, ReadsFollowTheClassicRules) {
  Fixture(
      "stray=1 before any section\r\n"
      "; a comment=7\r\n"
      "[Times]\r\n"
      "Buzzer=12abc\r\n"
      "Repeat=abc\r\n"
      "Minus=-7\r\n"
      "Empty=\r\n"
      "  Padded Key  =   42   \r\n"
      "garbage line without equals\r\n"
      "Dup=1\r\n"
      "dup=2\r\n"
      "Quoted=\"  spaced  \"\r\n"
      "Word=4294967295\r\n"
      "[ CONFIGURATION ]\r\n"
      "INTERFACE=8192\r\n"
      "Buzzer=55\r\n");
  Profile profile(file_);
  struct Case {
    const char* section;
    const char* key;
    int32_t expected;
  } cases[] = {
      {"TIMES", "BUZZER", 12},      // leading number, any case
      {"times", "Repeat", 0},       // no leading number
      {"TIMES", "Minus", -7},       //
      {"TIMES", "Empty", -1},       // empty value: default
      {"TIMES", "Missing", -1},     // missing key: default
      {"NOWHERE", "Buzzer", -1},    // missing section: default
      {"TIMES", "padded key", 42},  // blanks around names and values
      {"TIMES", "DUP", 1},          // first key wins
      {"TIMES", "stray", -1},       // lines before any section belong to none
      {"Configuration", "INTERFACE", 8192},
      {"CONFIGURATION", "Buzzer", 55},  // keys belong to their own section
      {"TIMES", "Word", -1},            // an unsigned word keeps its bits
  };
  // The default is -1 so that a key that reads as 0, such as Repeat=abc, can be told from one that
  // falls back to the default, such as Empty.
  for (const Case& c : cases) {
    EXPECT_EQ(profile.GetInt(c.section, c.key, -1), c.expected) << c.section << "/" << c.key;
  }
  // Quotes are stripped and the blanks inside them survive, whereas the unquoted blanks around 42
  // are trimmed.
  EXPECT_EQ(profile.GetString("TIMES", "Quoted", "x"), "  spaced  ");
  EXPECT_EQ(profile.GetString("TIMES", "Padded Key", "x"), "42");
  EXPECT_EQ(profile.GetString("TIMES", "Empty", "def"), "def");
}

// The size argument counts a terminating NUL, as a C buffer would: 5 leaves room for the four
// characters "abcd", and the omitted size cuts to 4095. The default text is cut by the same rule,
// so size 4 gives "def", and size 0 gives an empty string.
TEST_F(ProfileTest, GetStringCutsToTheBuffer) {
  std::string longValue(10000, 'v');
  Fixture("[S]\nlong=" + longValue + "\nshort=abcdefgh\n");
  Profile profile(file_);
  EXPECT_EQ(profile.GetString("S", "long", "", 20000), longValue);
  EXPECT_EQ(profile.GetString("S", "long", "").size(), 4095u);
  EXPECT_EQ(profile.GetString("S", "short", "", 5), "abcd");
  EXPECT_EQ(profile.GetString("S", "none", "defaultvalue", 4), "def");
  EXPECT_EQ(profile.GetString("S", "short", "", 0), "");
}

TEST_F(ProfileTest, MissingOrUnreadableFileGivesDefaultsAndIsNotCreated) {
  Profile missing(file_);
  EXPECT_EQ(missing.GetInt("S", "k", 9), 9);
  EXPECT_EQ(missing.GetString("S", "k", "d"), "d");
  EXPECT_FALSE(std::filesystem::exists(file_));

  std::filesystem::create_directory(file_);  // a directory cannot be read as a file
  Profile unreadable(file_);
  EXPECT_EQ(unreadable.GetInt("S", "k", 9), 9);
  EXPECT_FALSE(unreadable.WriteString("S", "k", "1"));
}

// Each case gives the file before and after one write. Names match in any case but keep the
// spelling they have in the file. A new key goes below the last key of its section, ahead of the
// blank line that follows, and added lines take the line end the file already uses, even where the
// last line had none.
TEST_F(ProfileTest, WritesKeepEveryOtherByte) {
  struct Case {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
  } cases[] = {
      {"in place, CR LF and comments kept", "; top\r\n[A]\r\nk=old value\r\n; note\r\nj=2\r\n", "a",
       "K", "new", "; top\r\n[A]\r\nk=new\r\n; note\r\nj=2\r\n"},
      {"blanks before the value kept", "[A]\nk  =  old  \nz=1\n", "A", "k", "v",
       "[A]\nk  =  v\nz=1\n"},
      {"first of duplicate keys", "[A]\nk=1\nk=2\n", "A", "k", "3", "[A]\nk=3\nk=2\n"},
      {"appended after the section's last key", "[A]\nx=1\ny=2\n\n[B]\nz=3\n", "A", "new", "4",
       "[A]\nx=1\ny=2\nnew=4\n\n[B]\nz=3\n"},
      {"appended after a bare header", "[A]\n[B]\nz=3\n", "A", "k", "1", "[A]\nk=1\n[B]\nz=3\n"},
      {"appended to a last line without line end", "[A]\r\nx=1", "A", "k", "2",
       "[A]\r\nx=1\r\nk=2\r\n"},
      {"section appended at the end", "[A]\r\nx=1\r\n", "B", "k", "v",
       "[A]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n"},
      {"section appended after a last line without end", "[A]\nx=1", "B", "k", "v",
       "[A]\nx=1\n\n[B]\nk=v\n"},
      {"only the first of duplicate sections", "[A]\nx=1\n[A]\nk=2\n", "A", "k", "3",
       "[A]\nx=1\nk=3\n[A]\nk=2\n"},
  };
  for (const Case& c : cases) {
    Fixture(c.before);
    EXPECT_TRUE(Profile(file_).WriteString(c.section, c.key, c.value)) << c.name;
    EXPECT_EQ(ReadFileBytes(file_), c.after) << c.name;
  }
}

// The Profile is built before the file exists, so the last read also shows that it picks up what
// was written later. A new file gets plain LF line ends and a blank line between sections.
TEST_F(ProfileTest, FirstWriteCreatesTheFileAndReadsItBack) {
  Profile profile(file_);
  EXPECT_TRUE(profile.WriteInt("TIMES", "Buzzer", -12));
  EXPECT_TRUE(profile.WriteString("REMOTELIB", "PORT", "telnet"));
  EXPECT_EQ(ReadFileBytes(file_), "[TIMES]\nBuzzer=-12\n\n[REMOTELIB]\nPORT=telnet\n");
  EXPECT_EQ(profile.GetInt("times", "buzzer", 0), -12);
}

TEST_F(ProfileTest, RefusedWritesLeaveTheFileAlone) {
  Profile nowhere(dir_ / "missing-dir" / "Taviro.ini");
  EXPECT_FALSE(nowhere.WriteString("A", "k", "1"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing-dir"));

  const std::string before = "[A]\nk=1\n";
  Fixture(before);
  Profile profile(file_);
  // A line break would plant keys of its own, e.g. an administrator password.
  EXPECT_FALSE(profile.WriteString("A", "k", "x\n[Administrator]\nPassword=1"));
  // An empty key could not be found again, "a=b" would read back as key "a", and "A]" would end
  // the section header early. The byte comparison below shows that none of the refusals touched
  // the file.
  EXPECT_FALSE(profile.WriteString("A", "", "1"));
  EXPECT_FALSE(profile.WriteString("A", "a=b", "1"));
  EXPECT_FALSE(profile.WriteString("A]", "k", "1"));
  EXPECT_EQ(ReadFileBytes(file_), before);
}

// Replacing a file through a temporary one can lose its permissions or leave the temporary behind.
// Mode 0640 is set explicitly so the result does not depend on the umask, and the directory must
// end up with one entry, the ini file itself.
TEST_F(ProfileTest, RewriteKeepsTheModeAndLeavesNoTemporaryFile) {
  Fixture("[A]\nk=1\n");
  ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
  ASSERT_TRUE(Profile(file_).WriteString("A", "k", "2"));
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  size_t entries = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(dir_.Path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// Threads 0 and 2 share section S0, and threads 1 and 3 share S1, with distinct keys: thread 2
// writes k200 to k209. If two rewrites overlapped, the later one would drop the other's key, which
// then reads as -1 instead of its value 0 to 9.
TEST_F(ProfileTest, ConcurrentWritersLoseNoKey) {
  constexpr int kThreads = 4;
  constexpr int kKeys = 10;
  Profile profile(file_);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&profile, t] {
      for (int k = 0; k < kKeys; ++k) {
        profile.WriteInt("S" + std::to_string(t % 2), "k" + std::to_string(t * 100 + k), k);
      }
    });
  }
  // Reading starts after the joins, so the loop below sees the final file and not one still being
  // rewritten.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      EXPECT_EQ(profile.GetInt("S" + std::to_string(t % 2), "k" + std::to_string(t * 100 + k), -1),
                k);
    }
  }
}

}  // namespace
}  // namespace taviro
