#pragma once
// The five output tubes: tubes 1..4 take passed devices ("PASS #1".."PASS #4"),
// tube 5 takes every other device ("FAIL"). The table knows which tubes are in
// place and how many devices went into each since it was inserted or its count
// was set; a tube holds at most the tube length.
//
// Threads: the outlet thread chooses, scores and counts; the console thread
// updates presence (supervision tick), sets counts and the tube length. Every
// field is a single atomic word.

#include <array>
#include <atomic>
#include <cstdint>

namespace taviro {

inline constexpr uint32_t kTubeCount = 5;
inline constexpr uint32_t TUBE_FAIL = 5;
inline constexpr uint32_t kDefaultTubeLength = 41;
inline constexpr uint32_t kMaxTubeLength = 199;
// TubeScore results besides a count.
inline constexpr int32_t TUBE_FULL = -1;
inline constexpr int32_t TUBE_ABSENT = -2;

class CTubeTable {
 public:
  CTubeTable() = default;

  // The tube for the next device: 5 when it did not pass; else the fullest
  // pass tube that is present and has room (lowest number on a tie), or 1
  // when none has.
  uint32_t ChooseTube(bool passed) const;
  // Tube 1..5: its count, TUBE_FULL when the count reached the tube length,
  // TUBE_ABSENT when it is not in place. A tube outside 1..5 is absent.
  int32_t TubeScore(uint32_t tube) const;
  // Counts one device into tube 1..5; returns the new count (0 for a tube
  // outside 1..5, which is refused).
  uint32_t IncTubeScore(uint32_t tube);
  void SetTubeCount(uint32_t tube, uint32_t count);

  // Devices per tube, 1..199; 0 and anything above 199 become 41.
  void SetTubeLength(uint32_t length);
  uint32_t TubeLength() const { return length_.load(); }

  // presentBits: bit n-1 set = tube n in place. Every tube whose flag differs
  // gets its count cleared and its flag flipped; returns those tubes as bits.
  uint32_t UpdatePresence(uint32_t presentBits);
  // The present bits the tube sensors show (a sensor is OFF while its tube is
  // in place); in pilot mode all five tubes count as present.
  static uint32_t PresentBitsFromInputs(uint32_t inputWord, bool pilot);

  bool IsPresent(uint32_t tube) const;
  uint32_t Count(uint32_t tube) const;

 private:
  struct Tube {
    std::atomic<uint32_t> present{0};
    std::atomic<uint32_t> count{0};
  };
  static bool Valid(uint32_t tube) { return tube >= 1 && tube <= kTubeCount; }

  std::array<Tube, kTubeCount> tubes_;
  std::atomic<uint32_t> length_{kDefaultTubeLength};
};

}  // namespace taviro
