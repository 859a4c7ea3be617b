// taviro-demo: runs the machine worker, the supply and the outlet on the
// handler twin and prints what the operator's console log would show.
//
//   taviro-demo [--devices N] [--scale S] [--pattern PPFP...] [--interactive]
//
// Without --interactive it feeds N devices, starts the run, presses Cycle End
// once every device was programmed, and prints the tubes and the throughput.
// With --interactive it reads lines from stdin: the twin's commands ("help",
// "devices 5", "fault socket-jam once", "tubes", ...) and the console's
// "start", "cycle-end", "emergency" and "quit".

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "core/LinerSignals.h"
#include "twin/TwinLine.h"

namespace taviro {
namespace {

struct Options {
  int devices = 10;
  double scale = 4;
  std::string pattern = "PPPF";
  bool interactive = false;
};

void Usage() {
  std::fprintf(stderr,
               "usage: taviro-demo [--devices N] [--scale S] [--pattern PPF...] [--interactive]\n"
               "  --devices N    devices in the input tube (default 10)\n"
               "  --scale S      twin time scale, 1 = real time (default 4); the machine's\n"
               "                 times are shortened by the same factor\n"
               "  --pattern P    programming results, repeated: P pass, F fail (default PPPF)\n"
               "  --interactive  read twin and console commands from stdin\n");
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--devices" && hasValue) {
      o.devices = std::atoi(argv[++i]);
    } else if (arg == "--scale" && hasValue) {
      o.scale = std::atof(argv[++i]);
    } else if (arg == "--pattern" && hasValue) {
      o.pattern = argv[++i];
    } else if (arg == "--interactive") {
      o.interactive = true;
    } else {
      return false;
    }
  }
  const bool patternOk =
      !o.pattern.empty() && o.pattern.find_first_not_of("PF") == std::string::npos;
  return o.devices >= 0 && o.devices <= 100000 && o.scale >= 1 && o.scale <= 50 && patternOk;
}

// The default times, shortened by the scale so that the console's waits keep
// pace with the twin's mechanics; pulses the scan must see stay longer than
// its debounce.
TwinLineSettings DemoSettings(const Options& o) {
  TwinLineSettings s;
  s.scale = o.scale;
  s.mechanics.egressPulseMs = std::max<uint32_t>(25, static_cast<uint32_t>(20 * o.scale));
  s.mechanics.runPressMs = std::max<uint32_t>(100, static_cast<uint32_t>(40 * o.scale));
  for (size_t i = TIMES_HOLDER_WORK; i < TIMES_COUNT; ++i) {
    s.times[i] = std::max(1, static_cast<int32_t>(s.times[i] / o.scale));
  }
  const auto shortened = [&](uint32_t ms) {
    return std::max<uint32_t>(10, static_cast<uint32_t>(ms / o.scale));
  };
  s.queuePollMs = shortened(s.queuePollMs);
  s.pacing = {shortened(s.pacing.pollMs), shortened(s.pacing.orderSettleMs),
              shortened(s.pacing.egressWaitMs)};
  return s;
}

// Prints the console's log lines that arrived since the last call, as the
// console log shows them: a text without a line end continues the line;
// alarms and warnings are marked at the start of their line.
class LogPrinter {
 public:
  explicit LogPrinter(const CTwinConsole& console) : console_(console) {}
  void Flush() {
    const auto lines = console_.Lines();  // "<level> <text>"
    for (; printed_ < lines.size(); ++printed_) {
      const std::string& entry = lines[printed_];
      const size_t blank = entry.find(' ');
      const int level = std::atoi(entry.c_str());
      std::string text = entry.substr(blank == std::string::npos ? entry.size() : blank + 1);
      text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
      if (atLineStart_ && level == LOG_ALARM) std::fputs("ALARM ", stdout);
      if (atLineStart_ && level == LOG_FAILURE) std::fputs("warning ", stdout);
      std::fputs(text.c_str(), stdout);
      if (!text.empty()) atLineStart_ = text.back() == '\n';
    }
    std::fflush(stdout);
  }

 private:
  const CTwinConsole& console_;
  size_t printed_ = 0;
  bool atLineStart_ = true;
};

std::atomic<bool> g_quit{false};

int RunDemo(const Options& o) {
  HeadlessUiLoop ui;
  CTwinLine line(DemoSettings(o), ui);
  LogPrinter printer(line.console);

  // Ctrl-C or a stop from the service manager switches the machine off first.
  CTerminationWatch termination([&](int) {
    line.liner.SwitchAllOutputsOff();
    g_quit = true;
  });

  std::printf("Taviro demo: handler twin at time scale %g, pattern %s\n", o.scale,
              o.pattern.c_str());
  if (!line.PowerUp()) {
    printer.Flush();
    std::fprintf(stderr, "the machine did not come up\n");
    return 1;
  }
  for (int i = 0; i < o.devices; ++i)
    line.console.pattern.push_back(o.pattern[i % o.pattern.size()] == 'P');
  line.twin.AddDevices(o.devices);
  printer.Flush();

  if (o.interactive) {
    std::printf("commands: the twin's (try \"help\"), and start, cycle-end, emergency, quit\n");
    std::thread reader([&] {
      std::string command;
      while (!g_quit && std::getline(std::cin, command)) {
        ui.Send([&] {
          if (command == "quit") {
            g_quit = true;
          } else if (command == "start") {
            std::printf("%s\n", line.liner.Start() ? "ok" : "error: start refused");
          } else if (command == "cycle-end") {
            line.PressCycleEnd();
            std::printf("ok\n");
          } else if (command == "emergency") {
            line.liner.Emergency();
            std::printf("ok\n");
          } else if (!command.empty()) {
            std::printf("%s\n", line.twin.Command(command).c_str());
          }
          std::fflush(stdout);
        });
      }
      g_quit = true;
    });
    while (!g_quit) {
      ui.RunFor(50);
      printer.Flush();
    }
    reader.detach();  // may still sit in getline; the process ends now
  } else {
    const auto began = std::chrono::steady_clock::now();
    if (!line.liner.Start()) {
      std::fprintf(stderr, "the run did not start\n");
      return 1;
    }
    const bool ended = line.Until(
        [&] {
          printer.Flush();
          if (line.console.programmed.load() >= o.devices) line.PressCycleEnd();
          return g_quit || line.console.runEnded.load() > 0;
        },
        static_cast<int32_t>(60000 + 60000.0 * o.devices / o.scale));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    printer.Flush();
    std::printf("tubes: %s\n", line.twin.Command("tubes").c_str());
    std::printf(
        "%zu devices sorted in %.1f s (%.0f devices per hour at scale %g, %.0f in real time)\n",
        line.InTubes(), seconds, line.InTubes() * 3600 / seconds, o.scale,
        line.InTubes() * 3600 / seconds / o.scale);
    if (!ended) {
      std::fprintf(stderr, "the run did not end in time\n");
      return 1;
    }
  }
  return 0;
}

}  // namespace
}  // namespace taviro

int main(int argc, char** argv) {
  taviro::Options options;
  if (!taviro::ParseOptions(argc, argv, options)) {
    taviro::Usage();
    return 2;
  }
  return taviro::RunDemo(options);
}
