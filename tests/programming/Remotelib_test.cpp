// The Pg4uw link without a peer: loading the library, splitting the
// callback text, the status-line parser, the project file check and the
// refusals of an unusable link.

#include "programming/Remotelib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ProgrammingFakes.h"

namespace taviro {
namespace {

using test::RecordingEvents;
using test::RecordingLog;

constexpr char kDisconnected[] = "disconnected the Remote-Control!\r\n";

// The pause that does nothing keeps the link from sleeping; the default library is the one built
// for the tests.
RemotelibOptions TestOptions(std::string library = TAVIRO_TEST_REMOTELB) {
  RemotelibOptions options;
  options.library = std::move(library);
  options.pause = [](int32_t) {};
  return options;
}

class RemotelibTest : public ::testing::Test {
 protected:
  HeadlessUiLoop loop_;
  TimerService timers_;
  RecordingLog log_;
  RecordingEvents events_;
};

TEST(SplitCallbackText, SwallowsTheControlRunAfterEachSeparator) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  // A separator takes the whole run of control characters after it, so "A\r\n\r\nB" has no empty
  // line in the middle. A separator at the end adds no empty line, but one at the start gives an
  // empty first line, and empty text gives one empty line.
  const Case cases[] = {
      {"A\r\n\r\nB", {"A", "B"}}, {"A\r\n", {"A"}}, {"\rA", {"", "A"}},
      {"A\nB\n", {"A", "B"}},     {"", {""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CRemotelib::SplitCallbackText(c.text), c.lines) << c.text;
  }
  // Longer than the limit: the text is cut and the rest dropped, not carried over into a second
  // line.
  const std::string huge(6000, 'x');
  auto lines = CRemotelib::SplitCallbackText(huge.c_str());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), CRemotelib::kCallbackLimit);
}

TEST_F(RemotelibTest, MissingLibraryLeavesAnUnusableLink) {
  CRemotelib link(loop_, log_, timers_, TestOptions("libno-such-remotelb.so"));
  EXPECT_FALSE(link.Init(&events_));
  EXPECT_TRUE(log_.Has("Load Dll functions failure.\r\n", LOG_LINK));
  EXPECT_FALSE(CRemotelib::LinkFlag());
  EXPECT_FALSE(link.StartPoll(100));

  // Cleared so that the comparison below sees just the refusals. ShowHide and CloseApp log one
  // line each, while Run, IsClientReady and State must add nothing.
  log_.Clear();
  link.ShowHide(true);
  link.CloseApp();
  EXPECT_FALSE(link.Run(OP_PROGRAM));
  EXPECT_FALSE(link.IsClientReady());
  EXPECT_EQ(link.State().readyState, READY_NO);
  EXPECT_EQ(log_.Lines(), (std::vector<std::pair<int32_t, std::string>>{
                              {LOG_LINK, kDisconnected},
                              {LOG_INFO, "Pg4uw application is already closed.\r\n"}}));
}

TEST_F(RemotelibTest, LibraryWithMissingFunctionsIsRefusedUntouched) {
  // Its functions abort: calling any of them would end the test.
  CRemotelib link(loop_, log_, timers_, TestOptions(TAVIRO_TEST_REMOTELB_PARTIAL));
  EXPECT_FALSE(link.Init(&events_));
  EXPECT_FALSE(link.Loaded());
  EXPECT_TRUE(log_.Has("Load Dll functions failure.\r\n", LOG_LINK));
  // After a refused Init these calls must return without reaching the library; the test passes by
  // getting past them.
  link.Listen("0", "localhost");
  link.CloseApp();
}

TEST_F(RemotelibTest, LaunchFailureIsLogged) {
  CRemotelib link(loop_, log_, timers_, TestOptions());
  ASSERT_TRUE(link.Init(&events_));
  EXPECT_EQ(link.Launch("/no/such/dir/Pg4uw"), 0);
  EXPECT_TRUE(
      log_.Has("File '/no/such/dir/Pg4uw' not found!\r\nApplication can not be run.", LOG_LINK));
}

TEST_F(RemotelibTest, ProjectFileIsRecognisedByItsFirstLine) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "pg4-projects";
  std::filesystem::create_directories(dir);
  // The stream is a temporary and closes within its statement, so the file is complete when its
  // path is returned.
  auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  };
  const std::string good = write("good.eprj", "PG4UW SW configuration PRJ file\n[FIRST]\nName=X\n");
  const std::string empty = write("empty.eprj", "");
  const std::string other =
      write("other.eprj", "some other file\nPG4UW SW configuration PRJ file\n");
  // The header beyond the 49 characters of the first line read does not count.
  const std::string late =
      write("late.eprj", std::string(30, ' ') + "PG4UW SW configuration PRJ file\n");

  // The expected header has 31 characters. In late it starts after 30 blanks, so only its first 19
  // fall within the 49 read, and the check fails.
  EXPECT_TRUE(CRemotelib::CheckProjectFile(good));
  EXPECT_FALSE(CRemotelib::CheckProjectFile(empty));
  EXPECT_FALSE(CRemotelib::CheckProjectFile(other));
  EXPECT_FALSE(CRemotelib::CheckProjectFile(late));
  EXPECT_FALSE(CRemotelib::CheckProjectFile((dir / "missing.eprj").string()));

  CRemotelib link(loop_, log_, timers_, TestOptions());
  ASSERT_TRUE(link.Init(&events_));
  // No client is connected, so the refusal comes from the file check alone.
  EXPECT_FALSE(link.LoadProject(other));
  EXPECT_TRUE(
      log_.Has(other + " \r\nIncorrect project file format or file corrupted.\r\n", LOG_LINK));
}

// --- the parser ---------------------------------------------------------------

class ParseTest : public RemotelibTest {
 protected:
  // A failed assertion in SetUp keeps the test body from running on a link that was not
  // initialised.
  void SetUp() override {
    ASSERT_TRUE(link_.Init(&events_));
    link_.SubclassProgress([this] { ++repaints_; });
  }
  void Feed(std::initializer_list<const char*> lines) {
    // Goes straight to the parser, past the library's callback and the line cutting in
    // OnRemoteLine.
    for (const char* line : lines) link_.Parse(line);
  }
  // Built after the loop, log and timers it refers to, which belong to the base fixture.
  CRemotelib link_{loop_, log_, timers_, TestOptions()};
  int repaints_ = 0;
};

using Events = std::vector<std::pair<uint32_t, std::string>>;

TEST_F(ParseTest, EachLineKindGivesItsEvent) {
  struct Case {
    std::vector<const char*> lines;
    Events events;
  };
  // An opresult line carries no operation, so its event depends on the optype line before it:
  // types 4, 5 and 6 report a result, type 7 none. An unknown result gives no event either. The
  // opresult key is also found behind other text, whereas programisbusy must be the whole line
  // once it is trimmed.
  const Case cases[] = {
      {{" programisbusy\t"}, {{REMOTE_BUSY, "Busy"}}},
      {{"programisbusy now"}, {}},
      {{"optype:5 progress:10 opbusy:1 x", "opresult:oprGood"}, {{REMOTE_RESULT, "GOOD"}}},
      {{"optype:4 progress:10 opbusy:1 x", "xx opresult:oprFail"}, {{REMOTE_RESULT, "FAIL"}}},
      {{"optype:6 progress:10 opbusy:1 x", "opresult:oprHWError"}, {{REMOTE_RESULT, "ERROR"}}},
      {{"optype:7 progress:10 opbusy:1 x", "opresult:oprGood"}, {}},
      {{"optype:5 progress:10 opbusy:1 x", "opresult:done"}, {}},
      {{"loadresult:frgood"}, {{REMOTE_LOADRESULT, "frgood"}}},
      {{"curdevice:Elnec #### AT29C256"}, {{REMOTE_DEVICE, "AT29C256"}}},
      {{"curdevice:no separator"}, {}},
      {{"getdevchecksumresult: 0x0000ABCD "}, {{REMOTE_CHECKSUM, "0x0000ABCD"}}},
      {{"clienprogramisreadyanswer:isready"}, {{REMOTE_READY, ":isready"}}},
      {{"logline:anything", "infoline:x", "unknown line"}, {}},
      {{"loadresult:frgood", "loadresult:frgood"}, {{REMOTE_LOADRESULT, "frgood"}}},
  };
  for (const Case& c : cases) {
    // A link remembers its last line and operation, so each case gets a new one; otherwise one
    // case could suppress or change the events of the next.
    CRemotelib link(loop_, log_, timers_, TestOptions());
    RecordingEvents events;
    ASSERT_TRUE(link.Init(&events));
    for (const char* line : c.lines) link.Parse(line);
    EXPECT_EQ(events.events, c.events) << c.lines.back();
  }
}

TEST_F(ParseTest, StateFollowsTheLines) {
  Feed({"programisbusy"});
  EXPECT_EQ(link_.State().busy, 1);
  EXPECT_EQ(link_.State().result, OPRESULT_NONE);

  Feed({"optype:5 progress:40 opbusy:1 x", "opresult:oprFail"});
  EXPECT_EQ(link_.State().busy, 0);
  EXPECT_EQ(link_.State().result, OPRESULT_FAIL);
  // The result puts the percent back to 0 from 40 and clears the busy flag.
  EXPECT_EQ(link_.State().percent, 0);

  // The good mark may stand anywhere in the value, and unknown text counts as an error. The two
  // error lines differ in text, so the second is not skipped as a repeat.
  for (auto [value, expected] : {std::pair{"frerror", LOAD_ERROR},
                                 {"frcancelled", LOAD_CANCELLED},
                                 {"whatever", LOAD_ERROR},
                                 {"x frgood", LOAD_GOOD}}) {
    link_.Parse(std::string("loadresult:") + value);
    EXPECT_EQ(link_.State().loadResult, expected) << value;
  }

  // The run of # separates name from detail; the dashes after it and the outer blanks are dropped.
  Feed({"curdevice:  Elnec  ####--  AT29C256 (PLCC32) "});
  EXPECT_EQ(link_.State().device, "Elnec");
  EXPECT_EQ(link_.State().deviceDetail, "AT29C256 (PLCC32)");
  // Without a separator both fields are reset to "unknown" instead of keeping the previous device.
  Feed({"curdevice:nothing"});
  EXPECT_EQ(link_.State().device, "unknown");
  EXPECT_EQ(link_.State().deviceDetail, "unknown");

  Feed({"getdevchecksumresult:0x0000ABCD", "getdevchecksumresult:1234"});
  // The last line counts, and digits without 0x are read as decimal.
  EXPECT_EQ(link_.State().checksum, 1234);

  Feed({"clienprogramisreadyanswer:notready"});
  EXPECT_EQ(link_.State().readyState, READY_NO);
  EXPECT_TRUE(log_.Has("Programmer is connected but not ready.\r\n", LOG_INFO));
  Feed({"clienprogramisreadyanswer:isready"});
  EXPECT_EQ(link_.State().readyState, READY_YES);

  Feed({"infoline:x", "infoline:hello"});
  EXPECT_EQ(link_.State().logText, "LOG > hello\r\n");
  EXPECT_FALSE(log_.Has("LOG > x\r\n", LOG_INFO));  // one character is not shown
  EXPECT_TRUE(log_.Has("LOG > hello\r\n", LOG_INFO));
}

TEST_F(ParseTest, RepeatedLineIsHandledOnce) {
  // Only the line just before is compared, after trimming. The second is dropped as a repeat of
  // the first, but the fourth follows a different line and is shown again, which makes two.
  Feed({"infoline:hello", "  infoline:hello ", "infoline:other", "infoline:hello"});
  int shown = 0;
  for (const auto& line : log_.Lines()) shown += line.second == "LOG > hello\r\n";
  EXPECT_EQ(shown, 2);
}

TEST_F(ParseTest, ProgressBarOnlyGrowsWithinAnOperation) {
  auto& bar = link_.Progress();
  Feed({"optype:5 progress:40 opbusy:1 x"});
  EXPECT_EQ(bar.Paint(200).text, "Program... (40%)");
  // 40 percent of a width of 200 is 80.
  EXPECT_EQ(bar.Paint(200).filledWidth, 80);
  // A lower percent within the same operation is ignored, so the bar does not move back.
  Feed({"optype:5 progress:30 opbusy:1 x"});
  EXPECT_EQ(bar.Paint(200).text, "Program... (40%)");
  // The bar treats 96 as finished: it shows 100%, fills the whole width and drops the dots.
  Feed({"optype:5 progress:96 opbusy:1 x"});
  EXPECT_EQ(bar.Paint(200).text, "Program (100%)");
  EXPECT_EQ(bar.Paint(200).filledWidth, 200);

  // After a full bar a new operation starts from 0.
  Feed({"optype:4 progress:0 opbusy:1 x", "optype:4 progress:20 opbusy:1 x"});
  EXPECT_EQ(bar.Paint(200).text, "Verify... (20%)");
  Feed({"opresult:oprGood"});
  EXPECT_EQ(bar.Paint(200).text, "Ready.");
}

TEST_F(ParseTest, ProgressFieldsMustEndInABlank) {
  const int before = repaints_;
  Feed({"optype:5 progress:40 opbusy:0 x"});  // not busy: stored, not shown
  EXPECT_EQ(link_.State().percent, 40);
  // The fields are stored one after another as their closing blank is found. Here type and percent
  // are stored, but the busy value is not accepted, so nothing is painted.
  Feed({"optype:6 progress:55 opbusy:1"});  // trimmed: no blank after the busy value
  EXPECT_EQ(link_.State().operationType, 6);
  EXPECT_EQ(link_.State().percent, 55);
  // The type changes to 3, while the percent keeps the 55 of the line before.
  Feed({"optype:3 progress:77"});  // no blank after the percent
  EXPECT_EQ(link_.State().operationType, 3);
  EXPECT_EQ(link_.State().percent, 55);
  Feed({"optype:0 progress:12 opbusy:1 x"});  // no operation
  EXPECT_EQ(link_.State().percent, 55);
  // None of the four lines may reach the bar, though some of them changed the stored state.
  EXPECT_EQ(repaints_, before);
  EXPECT_EQ(link_.Progress().Percent(), 0);
}

TEST_F(ParseTest, OverlongAndRepeatedViewLines) {
  const std::string overlong = "infoline:" + std::string(1500, 'a');
  // Enters through OnRemoteLine, which cuts the line before it is parsed. The second copy is cut
  // to the same text and dropped as a repeat.
  link_.OnRemoteLine(overlong);
  link_.OnRemoteLine(overlong);
  const auto lines = log_.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // 1023 characters less the 9 of the key leave 1014; with 6 in front and 2 for the line end that
  // makes 1022.
  EXPECT_EQ(lines[0].second.size(), std::string("LOG > ").size() + 1023 - 9 + 2);
}

TEST_F(RemotelibTest, LinesWithoutALinkSayDisconnected) {
  CRemotelib link(loop_, log_, timers_, TestOptions());  // not initialised: link flag clear
  link.Parse("programisbusy");
  link.Parse("clienprogramisreadyanswer:isready");
  // One entry for each line: the parser answers both with the disconnect message. The link flag is
  // read through the class and not through one link, so this also needs earlier links to have left
  // it clear.
  EXPECT_EQ(log_.Lines().size(), 2u);
  EXPECT_TRUE(log_.Has(kDisconnected, LOG_LINK));
}

}  // namespace
}  // namespace taviro
