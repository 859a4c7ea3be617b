/*
 * Keeps a device count and a presence flag for each tube and picks the tube for the next device.
 * PresentBitsFromInputs turns sensor bits into presence bits, UpdatePresence stores them, and
 * ChooseTube and TubeScore judge the tubes by both values and the common length. Tube n is kept at
 * index n-1.
 */
#include "handling/TubeTable.h"

#include "core/IoPoints.h"

namespace taviro {

namespace {
// Tube sensor of tube n at index n-1.
constexpr std::array<uint32_t, kTubeCount> kTubeInputs = {
    IN_TUBE_PASS1, IN_TUBE_PASS2, IN_TUBE_PASS3, IN_TUBE_PASS4, IN_TUBE_FAIL};
constexpr uint32_t kAllTubes = (1u << kTubeCount) - 1;
}  // namespace

// Takes the fullest present tube with room left, the lower number on a tie: length 20 and counts
// 5, 20, 9, 9 give tube 3. If none fits the result is still 1, which TubeScore can tell apart.
uint32_t CTubeTable::ChooseTube(bool passed) const {
  if (!passed) return TUBE_FAIL;
  const uint32_t length = length_.load();
  int64_t bestCount = -1;
  uint32_t best = 1;
  for (uint32_t tube = 1; tube <= 4; ++tube) {
    const Tube& t = tubes_[tube - 1];
    const uint32_t count = t.count.load();
    if (t.present.load() != 0 && count<length&& static_cast<int64_t>(count)> bestCount) {
      bestCount = count;
      best = tube;
    }
  }
  return best;
}

int32_t CTubeTable::TubeScore(uint32_t tube) const {
  if (!Valid(tube)) return TUBE_ABSENT;
  const Tube& t = tubes_[tube - 1];
  const uint32_t count = t.count.load();
  if (count >= length_.load()) return TUBE_FULL;
  if (t.present.load() == 0) return TUBE_ABSENT;
  return static_cast<int32_t>(count);
}

uint32_t CTubeTable::IncTubeScore(uint32_t tube) {
  if (!Valid(tube)) return 0;
  return tubes_[tube - 1].count.fetch_add(1) + 1;
}

void CTubeTable::SetTubeCount(uint32_t tube, uint32_t count) {
  if (Valid(tube)) tubes_[tube - 1].count.store(count);
}

// A length out of range gives the default, not the nearest limit.
void CTubeTable::SetTubeLength(uint32_t length) {
  length_.store(length == 0 || length > kMaxTubeLength ? kDefaultTubeLength : length);
}

// Going from 0b00011 to 0b00101 clears the counts of tubes 2 and 3 and returns 0b00110.
uint32_t CTubeTable::UpdatePresence(uint32_t presentBits) {
  uint32_t flipped = 0;
  for (uint32_t n = 0; n < kTubeCount; ++n) {
    Tube& t = tubes_[n];
    const uint32_t present = (presentBits >> n) & 1u;
    if (present != t.present.load()) {
      t.count.store(0);
      t.present.store(present);
      flipped |= 1u << n;
    }
  }
  return flipped;
}

uint32_t CTubeTable::PresentBitsFromInputs(uint32_t inputWord, bool pilot) {
  if (pilot) return kAllTubes;
  uint32_t bits = 0;
  // A sensor bit of 0 means present.
  for (uint32_t n = 0; n < kTubeCount; ++n)
    if (((inputWord >> kTubeInputs[n]) & 1u) == 0) bits |= 1u << n;
  return bits;
}

bool CTubeTable::IsPresent(uint32_t tube) const {
  return Valid(tube) && tubes_[tube - 1].present.load() != 0;
}

uint32_t CTubeTable::Count(uint32_t tube) const {
  return Valid(tube) ? tubes_[tube - 1].count.load() : 0;
}

}  // namespace taviro
