/*
 * Pins down how single values are read from and rewritten in small key=value text files. Keys are
 * found by plain substring search, so the first match wins even inside a longer key, and a value
 * ends at a semicolon or at the line end. Reading and writing work on the file on disk with no
 * state kept between calls, so each case just writes the bytes it needs first. Writing reports its
 * outcome as a code and leaves the other lines as they are.
 */
#include "core/KeyValueFile.h"

#include <gtest/gtest.h>

#include <string>

#include "config/ScratchDir.h"

namespace taviro {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

class KeyValueFileTest : public ::testing::Test {
 protected:
  test::ScratchDir dir_;
  // Only the path is prepared; the file does not exist until a test writes it.
  std::filesystem::path file_ = dir_ / "label.ini";
};

TEST_F(KeyValueFileTest, ReadValueFindsTheFirstOccurrence) {
  WriteFileBytes(file_,
                 "fsize=3\r\nsize=5\r\n"
                 "density=  12  ;darkness\r\n"
                 "direction\r\nx=1\r\n"
                 "gap= 2\tmm\r\n"
                 "last=9");
  struct Case {
    const char* key;
    const char* expected;
  } cases[] = {
      {"size", "3"},                             // plain substring search: fsize comes first
      {"density", "  12  "}, {"direction", ""},  // no "=" on its own line; the next line's does not
                                                 // count
      {"gap", " 2\tmm"},     {"last", "9"},     {"missing", ""},
  };
  for (const Case& c : cases) {
    // The old text shows that a key without a value, or one that is missing, sets the string to
    // empty while the call still returns true.
    std::string value = "previous";
    EXPECT_TRUE(ReadValue(c.key, file_, value));
    EXPECT_EQ(value, c.expected) << c.key;
  }
  // ReadValue keeps the blanks around the 12; the integer reader copes with them.
  EXPECT_EQ(ReadIntValue("density", file_), 12);
  EXPECT_EQ(ReadIntValue("direction", file_), 0);
  EXPECT_EQ(ReadIntValue("missing", file_), 0);
}

TEST_F(KeyValueFileTest, ReadValueWithoutAUsableFile) {
  std::string value = "previous";
  EXPECT_FALSE(ReadValue("size", file_, value));  // no file: nothing
  EXPECT_EQ(value, "previous");
  WriteFileBytes(file_, "");
  EXPECT_TRUE(ReadValue("size", file_, value));  // empty file: unchanged
  EXPECT_EQ(value, "previous");
  EXPECT_EQ(ReadIntValue("size", dir_ / "none.ini"), 0);
}

TEST_F(KeyValueFileTest, ReadIntValueLooksAtSixteenCharacters) {
  WriteFileBytes(file_, "a=000000000000000123\nb=-45x\nc=+7\n");
  // The first sixteen characters are fifteen zeros and the 1, so the 23 behind them no longer
  // counts.
  EXPECT_EQ(ReadIntValue("a", file_), 1);
  EXPECT_EQ(ReadIntValue("b", file_), -45);
  EXPECT_EQ(ReadIntValue("c", file_), 7);
}

// A comment behind the value is kept and set off by exactly two tabs. Tabs already in front of it
// are replaced along with the old value, so repeated writes do not push the comment further right.
TEST_F(KeyValueFileTest, WriteValueRewritesOnlyTheValue) {
  struct Case {
    const char* name;
    std::string before;
    const char* key;
    const char* value;
    // With either refusal code the file has to stay byte for byte the same, which is why before
    // and after are equal in those cases.
    int32_t code;
    std::string after;
  } cases[] = {
      {"comment behind two tabs", "key=old;note\r\nnext=1\r\n", "key", "new", KEYVALUE_WRITTEN,
       "key=new\t\t;note\r\nnext=1\r\n"},
      {"tabs do not pile up", "key=old\t\t;note\n", "key", "new", KEYVALUE_WRITTEN,
       "key=new\t\t;note\n"},
      {"shorter value leaves no trace", "a=longvalue\r\nb=2\r\n", "a", "x", KEYVALUE_WRITTEN,
       "a=x\r\nb=2\r\n"},
      {"longer value", "a=1\nb=2\n", "a", "123456", KEYVALUE_WRITTEN, "a=123456\nb=2\n"},
      {"last line without line end", "a=1\r\nb=22", "b", "7", KEYVALUE_WRITTEN, "a=1\r\nb=7"},
      {"blanks after = are rewritten", "a=   5\n", "a", "6", KEYVALUE_WRITTEN, "a=6\n"},
      {"first occurrence, even inside another key", "fsize=3\nsize=5\n", "size", "9",
       KEYVALUE_WRITTEN, "fsize=9\nsize=5\n"},
      {"no = on the key's line", "key\nx=1\n", "key", "v", KEYVALUE_NO_EQUALS, "key\nx=1\n"},
      {"key is never added", "x=1\n", "key", "v", KEYVALUE_NO_KEY, "x=1\n"},
      {"empty key refused", "x=1\n", "", "v", KEYVALUE_NO_KEY, "x=1\n"},
  };
  for (const Case& c : cases) {
    WriteFileBytes(file_, c.before);
    EXPECT_EQ(WriteValue(c.key, c.value, file_), c.code) << c.name;
    EXPECT_EQ(ReadFileBytes(file_), c.after) << c.name;
  }
}

TEST_F(KeyValueFileTest, WriteValueFileErrors) {
  EXPECT_EQ(WriteValue("k", "v", file_), KEYVALUE_NO_FILE);
  // A write to a missing file must not create it.
  EXPECT_FALSE(std::filesystem::exists(file_));
  WriteFileBytes(file_, "");
  EXPECT_EQ(WriteValue("k", "v", file_), KEYVALUE_EMPTY_FILE);
  EXPECT_EQ(ReadFileBytes(file_), "");
  // The path exists but is a folder, which gives a different code from a path that does not exist.
  std::filesystem::create_directory(dir_ / "folder.ini");
  EXPECT_EQ(WriteValue("k", "v", dir_ / "folder.ini"), KEYVALUE_OPEN_FAILED);
}

TEST(TrimTextTest, RemovesControlsAndBlanksAtBothEnds) {
  struct Case {
    // Not const, because TrimText changes its argument in place.
    std::string text;
    const char* expected;
  } cases[] = {
      {"  12  ", "12"}, {"\t\r\n x y \x01\x1f", "x y"}, {"   ", ""},
      {"", ""},         {"\xc3\xa9", "\xc3\xa9"},  // bytes above 127 are text, not blanks
  };
  for (Case& c : cases) {
    TrimText(c.text);
    EXPECT_EQ(c.text, c.expected);
  }
}

}  // namespace
}  // namespace taviro
