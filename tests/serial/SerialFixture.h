#pragma once
// Shared pieces of the serial tests: a scratch Taviro.ini whose [PORTS]
// section points COM numbers at pseudo-terminals, a pseudo-terminal pair
// whose master end the test holds, and a port owner that records what the
// watcher delivers.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/ScratchDir.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "serial/Port.h"
#include "serial/PortList.h"

namespace taviro::test {

// TAVIRO_CONFIG_DIR points at a fresh directory for the fixture's lifetime.
class ScratchConfig {
 public:
  ScratchConfig() {
    if (const char* old = std::getenv("TAVIRO_CONFIG_DIR")) saved_ = old;
    ::setenv("TAVIRO_CONFIG_DIR", dir_.Path().c_str(), 1);
  }
  ~ScratchConfig() {
    if (saved_.empty()) {
      ::unsetenv("TAVIRO_CONFIG_DIR");
    } else {
      ::setenv("TAVIRO_CONFIG_DIR", saved_.c_str(), 1);
    }
  }
  void MapPort(int port, const std::filesystem::path& device) {
    Profile(Paths::SettingsFile())
        .WriteString(SECTION_PORTS, "COM" + std::to_string(port), device.string());
  }

 private:
  ScratchDir dir_;
  std::string saved_;
};

// A pseudo-terminal: the port under test opens SlavePath(); the test plays
// the device on the master end. The test's own slave descriptor keeps the
// terminal alive between opens and lets it read the line settings.
class Pty {
 public:
  Pty() {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) == 0) {
      path_ = name;
      ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
  }
  ~Pty() {
    CloseMaster();
    if (slave_ >= 0) ::close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::filesystem::path& SlavePath() const { return path_; }
  int Slave() const { return slave_; }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  void Write(std::string_view bytes) {
    [[maybe_unused]] ssize_t n = ::write(master_, bytes.data(), bytes.size());
  }
  // What arrives within timeoutMs, stopping early once `count` bytes came.
  std::string Read(size_t count, int timeoutMs = 2000) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fd = {master_, POLLIN, 0};
      if (::poll(&fd, 1, int(left.count())) <= 0) break;
      char buffer[256];
      const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) break;
      got.append(buffer, size_t(n));
    }
    return got;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::filesystem::path path_;
};

struct RecordingOwner : IPortOwner {
  void OnPortByte(uint8_t byte, uint8_t port) override { bytes.emplace_back(byte, port); }
  void OnPortLog(std::string_view text, int32_t level) override {
    logs.emplace_back(std::string(text), level);
  }
  std::vector<std::pair<uint8_t, uint8_t>> bytes;
  std::vector<std::pair<std::string, int32_t>> logs;
};

inline PortSettings Settings8N1(uint8_t port, uint32_t baud = 9600) {
  PortSettings s;
  s.port = port;
  s.baudRate = baud;
  s.dataBits = 8;
  return s;
}

}  // namespace taviro::test
