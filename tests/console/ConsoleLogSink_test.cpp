/*
 * Checks that the log sink passes text to the pane attached at the moment, with the level its
 * caller chose, and saves that pane at shutdown. The sink keeps no text of its own: a line sent
 * with no pane, or with a hidden one, is lost and does not appear later.
 */
#include "console/ConsoleLogSink.h"

#include <gtest/gtest.h>

#include "LogFixture.h"

namespace taviro {
namespace {

TEST(ConsoleLogSink, AppendsOnlyToAnAttachedVisiblePane) {
  CConsoleLogSink sink;
  sink.ConsoleLog("nowhere\r\n", 3);  // no pane yet: dropped

  CRichViewInform pane;
  sink.Attach(&pane);
  sink.LogAlarm("alarm\r\n");
  sink.LogFailure("failure\r\n");
  sink.LogInfo("info\r\n");
  pane.SetVisible(false);
  sink.ConsoleLog("hidden\r\n", 3);

  // Five lines were sent but three arrive, with levels 1, 2 and 3 from LogAlarm, LogFailure and
  // LogInfo.
  const auto runs = pane.TakeSnapshot().runs;
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].level, 1);
  EXPECT_TRUE(runs[0].style.underline);
  EXPECT_EQ(runs[1].level, 2);
  EXPECT_EQ(runs[2].level, 3);
  EXPECT_EQ(pane.Text(), "alarm\r\nfailure\r\ninfo\r\n");
}

TEST(ConsoleLogSink, SwitchesFromTheStartupPaneToTheConsolePane) {
  CConsoleLogSink sink;
  CRichViewInform startup, console;
  sink.Attach(&startup);
  sink.LogInfo("Startup Quorin...\r\n");
  sink.Attach(&console);
  sink.LogInfo("ready\r\n");
  EXPECT_EQ(startup.Text(), "Startup Quorin...\r\n");
  EXPECT_EQ(console.Text(), "ready\r\n");
}

using ConsoleLogSave = LogFileTest;

TEST_F(ConsoleLogSave, ShutdownSavesAVisiblePaneWithoutEmptyingIt) {
  CConsoleLogSink sink;
  EXPECT_FALSE(sink.SaveAtShutdown());
  CRichViewInform pane;
  sink.Attach(&pane);
  sink.LogInfo("last words\r\n");
  EXPECT_TRUE(sink.SaveAtShutdown());
  EXPECT_EQ(ReadFile(LogFile("PGM-20240309.txt")), "last words\r\n");
  EXPECT_EQ(pane.Text(), "last words\r\n");

  // Hiding the pane turns the save off even though it still holds text; the unchanged file shows
  // that nothing was appended twice.
  pane.SetVisible(false);
  EXPECT_FALSE(sink.SaveAtShutdown());
  EXPECT_EQ(ReadFile(LogFile("PGM-20240309.txt")), "last words\r\n");
}

}  // namespace
}  // namespace taviro
