#pragma once
// Where the console's files live.
//   ProgramDir  logs/, data/, label.ini, map.ini: the executable's directory,
//               or $TAVIRO_HOME when set (tests, demo).
//   ConfigDir   Taviro.ini: one fixed directory chosen at build time
//               (TAVIRO_CONFIG_DIR cache setting, default /etc/taviro), or
//               $TAVIRO_CONFIG_DIR when set. Never the current directory.
//   RuntimeDir  sockets, locks: $XDG_RUNTIME_DIR, else /tmp.

#include <filesystem>

namespace taviro::Paths {

std::filesystem::path ProgramDir();
std::filesystem::path ConfigDir();
std::filesystem::path SettingsFile();  // ConfigDir() / "Taviro.ini"
std::filesystem::path RuntimeDir();

}  // namespace taviro::Paths
