#include "handling/TubeTable.h"

#include <gtest/gtest.h>

#include "core/IoPoints.h"

namespace taviro {
namespace {

// The tubes in presentBits (bit n-1 = tube n) in place, with the given counts.
void Fill(CTubeTable& table, std::array<uint32_t, 5> counts, uint32_t presentBits = 0x1F) {
  table.UpdatePresence(presentBits);
  for (uint32_t t = 1; t <= 5; ++t) table.SetTubeCount(t, counts[t - 1]);
}

TEST(TubeTable, PassGoesToTheFullestTubeWithRoom) {
  struct Case {
    std::array<uint32_t, 5> counts;
    uint32_t present;
    uint32_t expected;
  };
  const Case cases[] = {
      {{10, 0, 12, 0, 0}, 0b00101, 3},    // tubes 1 and 3 only
      {{7, 7, 7, 7, 0}, 0b11111, 1},      // a tie: lowest number
      {{41, 40, 41, 3, 0}, 0b11111, 2},   // full tubes do not qualify
      {{41, 41, 41, 41, 0}, 0b11111, 1},  // none with room
      {{0, 0, 0, 0, 0}, 0b10000, 1},      // no pass tube present
  };
  for (const Case& c : cases) {
    CTubeTable table;
    Fill(table, c.counts, c.present);
    EXPECT_EQ(table.ChooseTube(true), c.expected);
    EXPECT_EQ(table.ChooseTube(false), TUBE_FAIL);
  }
}

TEST(TubeTable, ScoreReportsFullBeforeAbsent) {
  CTubeTable table;
  Fill(table, {41, 5, 0, 0, 0}, 0b11100);
  EXPECT_EQ(table.TubeScore(1), TUBE_FULL);  // full and absent: full wins
  EXPECT_EQ(table.TubeScore(2), TUBE_ABSENT);
  EXPECT_EQ(table.TubeScore(3), 0);
  EXPECT_EQ(table.TubeScore(0), TUBE_ABSENT);
  EXPECT_EQ(table.TubeScore(6), TUBE_ABSENT);
  // The tube length takes effect at the next call; a count equal to it is full.
  table.SetTubeLength(5);
  EXPECT_EQ(table.TubeScore(2), TUBE_FULL);
  table.SetTubeCount(3, 4);
  EXPECT_EQ(table.IncTubeScore(3), 5u);
  EXPECT_EQ(table.TubeScore(3), TUBE_FULL);
}

TEST(TubeTable, TubeLengthOutsideOneTo199BecomesTheDefault) {
  CTubeTable table;
  for (uint32_t bad : {0u, 200u, 1000u}) {
    table.SetTubeLength(bad);
    EXPECT_EQ(table.TubeLength(), kDefaultTubeLength);
  }
  table.SetTubeLength(199);
  EXPECT_EQ(table.TubeLength(), 199u);
}

TEST(TubeTable, PresenceFlipsClearTheCount) {
  CTubeTable table;
  Fill(table, {9, 9, 9, 9, 9});
  EXPECT_EQ(table.UpdatePresence(0b11101), 0b00010u);  // tube 2 pulled out
  EXPECT_EQ(table.UpdatePresence(0b11111), 0b00010u);  // and put back
  EXPECT_EQ(table.Count(2), 0u);
  EXPECT_EQ(table.Count(1), 9u);
  EXPECT_EQ(table.UpdatePresence(0b11111), 0u);
}

TEST(TubeTable, SensorsAreOffWhileTubesAreInPlace) {
  EXPECT_EQ(CTubeTable::PresentBitsFromInputs(0, false), 0b11111u);
  const uint32_t pass1AndFailOut = (1u << IN_TUBE_PASS1) | (1u << IN_TUBE_FAIL);
  EXPECT_EQ(CTubeTable::PresentBitsFromInputs(pass1AndFailOut, false), 0b01110u);
  EXPECT_EQ(CTubeTable::PresentBitsFromInputs(0xFFFFFFFF, true), 0b11111u);
}

}  // namespace
}  // namespace taviro
