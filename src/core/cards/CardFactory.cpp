/*
 * Turns the CARDS setting into a card backend that the caller owns; any name other than the two
 * known ones is traced and ends in the comedi backend.
 */
#include <algorithm>
#include <cctype>

#include "core/cards/CardDriver.h"
#include "core/cards/ComediCards.h"
#include "core/cards/SimCards.h"
#include "platform/Profile.h"
#include "platform/Trace.h"

namespace taviro {

std::unique_ptr<ICardDriver> CreateCardDriver(const Profile& settings) {
  std::string backend = settings.GetString(kHardwareSection, kCardsKey, kCardsComedi);
  // Lower-casing makes the match ignore case: "SIM" and "Sim" both select the simulated cards.
  std::transform(backend.begin(), backend.end(), backend.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (backend == kCardsSim) return std::make_unique<SimCardBank>(SimCardConfigFrom(settings));
  if (backend != kCardsComedi)
    Trace("____ CARDS=%s unknown, using comedi ____\r\n", backend.c_str());
  return std::make_unique<ComediCardDriver>();
}

}  // namespace taviro
