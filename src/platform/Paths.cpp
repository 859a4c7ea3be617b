/*
 * Takes each directory from an environment variable, read anew on every call, and falls back when
 * the variable is unset or empty. Nothing here creates a directory or checks that it exists.
 */
#include "platform/Paths.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/BuildConfig.h"

namespace taviro::Paths {

namespace {
std::filesystem::path FromEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::filesystem::path(value)
                                            : std::filesystem::path();
}

std::filesystem::path ExecutableDir() {
  char buffer[4096];
  // readlink adds no terminator, so one byte is held back for it.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  // Without a readable link the root directory stands in.
  if (n <= 0) return "/";
  buffer[n] = '\0';
  return std::filesystem::path(buffer).parent_path();
}
}  // namespace

std::filesystem::path ProgramDir() {
  auto home = FromEnv("TAVIRO_HOME");
  return home.empty() ? ExecutableDir() : home;
}

std::filesystem::path ConfigDir() {
  auto dir = FromEnv("TAVIRO_CONFIG_DIR");
  return dir.empty() ? std::filesystem::path(build::kConfigDir) : dir;
}

std::filesystem::path SettingsFile() { return ConfigDir() / "Taviro.ini"; }

std::filesystem::path RuntimeDir() {
  auto dir = FromEnv("XDG_RUNTIME_DIR");
  return dir.empty() ? std::filesystem::path("/tmp") : dir;
}

}  // namespace taviro::Paths
