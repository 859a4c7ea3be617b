#pragma once
// A serial link with recorders in place of the view, the machine, the
// console log and (unless a test opens a real port) the programmer port.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/LogSink.h"
#include "programming/SerialLink.h"

namespace taviro::test {

struct FakeLinkHost : ISerialLinkHost {
  bool IsProgramming() const override { return programming; }
  void ProgramResult(uint32_t result) override {
    programming = false;  // as the socket does
    results.push_back(result);
  }
  void CountDownTarget() override { ++countDowns; }
  void AlarmStop(uint32_t code) override { alarms.push_back(code); }
  int32_t ProgramDefect() const override { return programDefect; }

  bool programming = false;
  int32_t programDefect = 5;
  std::vector<uint32_t> results;
  std::vector<uint32_t> alarms;
  int countDowns = 0;
};

struct RecordingLog : ILogSink {
  void Log(std::string_view text, int32_t level) override {
    lines.emplace_back(std::string(text), level);
  }
  std::vector<std::pair<std::string, int32_t>> lines;
};

struct RecordingWriter : ISerialWriter {
  bool Send(std::string_view text) override {
    sent.emplace_back(text);
    return true;
  }
  std::string All() const {
    std::string all;
    for (const std::string& s : sent) all += s;
    return all;
  }
  std::vector<std::string> sent;
};

// The view's part as port owner: every port's bytes go to the link.
struct LinkPortOwner : IPortOwner {
  explicit LinkPortOwner(CSerialLink*& link) : link(link) {}
  void OnPortByte(uint8_t byte, uint8_t port) override { link->OnSerialByte(byte, port); }
  void OnPortLog(std::string_view text, int32_t level) override {
    logs.emplace_back(std::string(text), level);
  }
  CSerialLink*& link;
  std::vector<std::pair<std::string, int32_t>> logs;
};

}  // namespace taviro::test
