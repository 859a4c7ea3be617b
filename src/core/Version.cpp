/*
 * Supplies the program's name and version as a string literal, which callers never free.
 */
#include "core/Version.h"
namespace taviro {
const char* VersionText() { return "Taviro 0.1"; }
}  // namespace taviro
