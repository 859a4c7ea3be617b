#pragma once
namespace taviro {
// Shown by the About box and written at the top of the console log.
const char* VersionText();
}  // namespace taviro
