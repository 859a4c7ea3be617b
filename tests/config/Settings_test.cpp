/*
 * Checks how settings text becomes typed values: the port record parser and formatter,
 * LoadSettings with its trace lines, the single-value readers and the rule for typed times. The
 * loader tests write a scratch ini file, load it into a new Settings object and compare both the
 * values and the captured trace. The trace carries the number read from the file, while the
 * settings carry what was kept, so the two can differ for one key.
 */
#include "config/Settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/ScratchDir.h"
#include "platform/Trace.h"

namespace taviro {
namespace {

using test::WriteFileBytes;

// Takes the fields in the order they have in the text, so an expected record reads like the string
// it came from.
PortSettings Record(uint8_t port, uint32_t baud, uint8_t data, uint8_t stop, uint8_t parity,
                    uint32_t dtr, uint32_t rts) {
  return PortSettings{port, baud, data, stop, parity, dtr, rts};
}

// Numbers are read as by atoi and then narrowed to the field: 300 becomes 300 - 256 = 44 in a
// byte, 264 becomes 8, -1 fills all 32 bits, " 2x" gives 2 and "abc" gives 0. Fields beyond the
// end of the text keep their starting value, but an empty field counts as present and is set to 0.
TEST(PortSettingsTest, ParseFollowsTheFieldRules) {
  struct Case {
    const char* text;
    PortSettings start;
    PortSettings expected;
  } cases[] = {
      {"3|19200|7|2|2|1|1|9", {}, Record(3, 19200, 7, 2, 2, 1, 1)},  // eighth field dropped
      {"2|19200", {}, Record(2, 19200, 0, 0, 0, 0, 0)},
      {"4|38400", Record(1, 9600, 8, 1, 1, 2, 3), Record(4, 38400, 8, 1, 1, 2, 3)},  // rest kept
      {"300|-1|264|+1| 2x|abc|", {}, Record(44, 0xFFFFFFFF, 8, 1, 2, 0, 0)},         // narrowed
      {"", Record(9, 1, 1, 1, 1, 1, 1), Record(0, 1, 1, 1, 1, 1, 1)},  // one empty field
      {"||||||||||", Record(9, 9, 9, 9, 9, 9, 9), {}},
      {"4294967295|4294967295", {}, Record(0xFF, 0xFFFFFFFF, 0, 0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    PortSettings record = c.start;
    ParsePortSettings(c.text, record);
    EXPECT_EQ(record, c.expected) << '"' << c.text << '"';
  }
  PortSettings record;
  // The length 9 is given because a view made from the bare literal would stop at the NUL and
  // leave the "|7" behind it untested.
  ParsePortSettings(std::string_view("5|1200\0|7", 9), record);  // ends at the terminator
  EXPECT_EQ(record, Record(5, 1200, 0, 0, 0, 0, 0));
}

// The 32-bit fields are printed as signed numbers, so 0x80000000 appears as -2147483648 and
// 0xFFFFFFFF as -1; parsing wraps them back to the same bits.
TEST(PortSettingsTest, FormatRoundTrips) {
  EXPECT_EQ(FormatPortSettings(Record(1, 9600, 8, 0, 0, 0, 0)), "1|9600|8|0|0|0|0");
  PortSettings odd = Record(255, 0x80000000u, 255, 2, 4, 0xFFFFFFFFu, 2);
  EXPECT_EQ(FormatPortSettings(odd), "255|-2147483648|255|2|4|-1|2");
  PortSettings back;
  ParsePortSettings(FormatPortSettings(odd), back);
  EXPECT_EQ(back, odd);
}

class LoadSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { SetTraceHookForTest(&Collect, &trace_); }
  // The hook holds a pointer to trace_, so it must be taken off before the fixture is destroyed.
  void TearDown() override { SetTraceHookForTest(nullptr, nullptr); }
  // Static because the hook is a plain function pointer; the vector to fill arrives through
  // context.
  static void Collect(const char* line, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(line);
  }
  Settings Load(std::string_view bytes) {
    WriteFileBytes(file_, bytes);
    Settings settings;
    LoadSettings(Profile(file_), settings);
    return settings;
  }

  test::ScratchDir dir_;
  std::filesystem::path file_ = dir_ / "Taviro.ini";
  std::vector<std::string> trace_;
};

TEST_F(LoadSettingsTest, EmptyFileGivesTheDefaults) {
  Settings settings = Load("");
  EXPECT_EQ(settings.times, DefaultTimes());
  EXPECT_EQ(settings.times[TIMES_BUZZER], 3);
  EXPECT_EQ(settings.times[TIMES_SPARE], 0);
  EXPECT_EQ(settings.times[TIMES_TRANSFER_WORK], 800);
  EXPECT_EQ(settings.times[TIMES_OVERFLOW_WAIT], 1000);
  EXPECT_EQ(settings.options, 0u);
  EXPECT_EQ(settings.pgmPort, Record(0, 9600, 8, 0, 0, 0, 0));
  EXPECT_EQ(settings.labelPort, Record(1, 9600, 8, 0, 0, 0, 0));
  EXPECT_EQ(settings.together, 0);
  EXPECT_EQ(settings.tubeLength, 41u);
  EXPECT_EQ(settings.selectedOperation, 5);

  // Entries 0 to 20 are the 21 times and the last is the remote setting. The Buzzer line shows 0,
  // the value read, although the setting kept its default 3.
  ASSERT_EQ(trace_.size(), 22u);
  EXPECT_EQ(trace_.front(), "==== ini(Buzzer) : 0 ====\r\n");
  EXPECT_EQ(trace_[20], "==== ini(OverflowWait) : 0 ====\r\n");
  EXPECT_EQ(trace_.back(), "==== ini(MixRemoteSerial) : 0 ====\r\n");
}

TEST_F(LoadSettingsTest, StoredValuesAreLoaded) {
  Settings settings = Load(
      "[times]\r\n"
      "Buzzer=0\r\n"
      "Repeat=-2\r\n"
      "PGM timeout=abc\r\n"
      "ProgramSimulate=8\r\n"
      "TransferWork=650\r\n"
      "[Configuration]\r\n"
      "INTERFACE=4294967295\r\n"
      "PGMPORT=3|19200|7|2|2|1|1|9\r\n"
      "LABELPORT=2|19200\r\n"
      "TUBE LENGTH=250\r\n"
      "[REMOTELIB]\r\n"
      "TOGETHER=1\r\n");
  // A time below 1 counts as not set: 0, -2 and the unreadable "abc" leave the defaults 3, 3 and
  // 20.
  EXPECT_EQ(settings.times[TIMES_BUZZER], 3);
  EXPECT_EQ(settings.times[TIMES_REPEAT], 3);
  EXPECT_EQ(settings.times[TIMES_PGM_TIMEOUT], 20);
  EXPECT_EQ(settings.times[TIMES_PROGRAM_SIMULATE], 8);
  EXPECT_EQ(settings.times[TIMES_TRANSFER_WORK], 650);
  EXPECT_EQ(settings.times[TIMES_SPARE], 0);
  EXPECT_EQ(settings.options, 0xFFFFFFFFu);
  EXPECT_EQ(settings.pgmPort, Record(3, 19200, 7, 2, 2, 1, 1));
  // A short record does not fall back to the default 9600|8 line: the fields that LABELPORT leaves
  // out are 0, data bits included.
  EXPECT_EQ(settings.labelPort, Record(2, 19200, 0, 0, 0, 0, 0));
  EXPECT_EQ(settings.together, 1);
  EXPECT_EQ(settings.tubeLength, 250u);
  EXPECT_EQ(trace_[0], "==== ini(Buzzer) : 0 ====\r\n");
  EXPECT_EQ(trace_[1], "==== ini(Repeat) : -2 ====\r\n");
  EXPECT_EQ(trace_.back(), "==== ini(MixRemoteSerial) : 1 ====\r\n");
}

// The negative number is the signed form of 0x80002000. The top bit has no option behind it but
// stays in the loaded word, so code that wants just the known options must mask with
// INTERFACE_OPTIONS.
TEST_F(LoadSettingsTest, OptionWordKeepsMeaninglessBits) {
  Settings settings = Load("[CONFIGURATION]\nINTERFACE=-2147475456\n");  // 0x80002000
  EXPECT_EQ(settings.options, 0x80002000u);
  EXPECT_TRUE(settings.options & INTERFACE_SKIP_PROGRAM);
  EXPECT_EQ(settings.options & INTERFACE_OPTIONS, static_cast<uint32_t>(INTERFACE_SKIP_PROGRAM));
}

TEST_F(LoadSettingsTest, ReadersOutsideTheLoader) {
  WriteFileBytes(file_, "");
  Profile profile(file_);
  EXPECT_EQ(ReadRemotePort(profile), "telnet");
  EXPECT_EQ(ReadRemoteAddress(profile), "localhost");
  EXPECT_EQ(ReadProcessInterval(profile), 100);
  EXPECT_EQ(ReadHandlerName(profile), "QuorinDesk");
  EXPECT_EQ(ReadVoiceEnable(profile), 0);
  EXPECT_EQ(ReadAdministratorId(profile), "Admin");
  EXPECT_EQ(ReadAdministratorPassword(profile), "");

  // The same Profile object is used after the file is replaced, so these readers must return the
  // new content and not values remembered from the first round.
  WriteFileBytes(file_,
                 "[REMOTELIB]\nPORT=4000\nADDRESS=192.168.0.7\n"
                 "[TIMES]\nProcessInterval=0\n"
                 "[CONFIGURATION]\nHANDLER=Line 2\n"
                 "[VOICE]\nEnableID=8191\n"
                 "[ADMINISTRATOR]\nID=Supervisor123\nPassword=secret\n");
  EXPECT_EQ(ReadRemotePort(profile), "4000");
  EXPECT_EQ(ReadRemoteAddress(profile), "192.168.0.7");
  EXPECT_EQ(ReadProcessInterval(profile), 0);  // the link then starts no poll
  EXPECT_EQ(ReadHandlerName(profile), "Line 2");
  EXPECT_EQ(ReadVoiceEnable(profile), 8191);
  EXPECT_EQ(ReadAdministratorId(profile), "Supervisor1");  // 11 characters
  EXPECT_EQ(ReadAdministratorPassword(profile), "secret");
}

// TIMES_SPARE has the default 0, so it is the one case here where a kept default is itself below
// 1. For the simulate time, three seconds come to 12 ticks, which is kept as typed.
TEST(TimesTest, TypedValueBelowOneKeepsTheDefault) {
  EXPECT_EQ(TimesKeptValue(TIMES_BUZZER, 0), 3);
  EXPECT_EQ(TimesKeptValue(TIMES_BUZZER, -5), 3);
  EXPECT_EQ(TimesKeptValue(TIMES_BUZZER, 1), 1);
  EXPECT_EQ(TimesKeptValue(TIMES_PROGRAM_SIMULATE, 3 * TIMES_SIMULATE_TICKS_PER_SECOND), 12);
  EXPECT_EQ(TimesKeptValue(TIMES_SPARE, 0), 0);
}

}  // namespace
}  // namespace taviro
