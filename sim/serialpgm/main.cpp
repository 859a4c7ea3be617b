// serialpgm: a programmer on the serial command link, on a pseudo-terminal.
//
//   serialpgm [--link PATH] [--mode answer|refuse|silent|badsum]
//             [--result G|E|F] [--program-ms N] [--repeat N]
//
// Prints the device path of the terminal (and makes PATH a symbolic link to
// it with --link), then answers until SIGINT or SIGTERM. Point the console at
// it with [PORTS] COMn=PATH in Taviro.ini and PGMPORT's port n.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "serialpgm/SerialProgrammerSim.h"

namespace {

using taviro::sim::SerialProgrammerSim;

int Usage() {
  std::fprintf(stderr,
               "usage: serialpgm [--link PATH] [--mode answer|refuse|silent|badsum]\n"
               "                 [--result G|E|F] [--program-ms N] [--repeat N]\n");
  return 2;
}

bool ParseMode(const std::string& text, SerialProgrammerSim::Mode* mode) {
  if (text == "answer")
    *mode = SerialProgrammerSim::Mode::Answer;
  else if (text == "refuse")
    *mode = SerialProgrammerSim::Mode::Refuse;
  else if (text == "silent")
    *mode = SerialProgrammerSim::Mode::Silent;
  else if (text == "badsum")
    *mode = SerialProgrammerSim::Mode::BadChecksum;
  else
    return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  SerialProgrammerSim::Options options;
  std::string link;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--link") {
      link = value;
    } else if (arg == "--mode") {
      if (!ParseMode(value, &options.mode)) return Usage();
    } else if (arg == "--result" && value.size() == 1) {
      options.result = value[0];
    } else if (arg == "--program-ms") {
      options.programMs = std::atoi(value.c_str());
    } else if (arg == "--repeat") {
      options.repeatLimit = std::atoi(value.c_str());
    } else {
      return Usage();
    }
  }

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before the simulator's thread starts

  SerialProgrammerSim sim(options);
  if (!sim.Start()) {
    std::fprintf(stderr, "serialpgm: no pseudo-terminal: %s\n", std::strerror(errno));
    return 1;
  }
  if (!link.empty()) {
    std::error_code ec;
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(sim.DevicePath(), link, ec);
    if (ec) {
      std::fprintf(stderr, "serialpgm: %s: %s\n", link.c_str(), ec.message().c_str());
      return 1;
    }
  }
  std::printf("%s\n", sim.DevicePath().c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  sim.Stop();
  if (!link.empty()) {
    std::error_code ec;
    std::filesystem::remove(link, ec);
  }
  std::printf("commands %d, replies %d, accepted %d, refused %d\n", sim.Commands(), sim.Replies(),
              sim.RepliesAccepted(), sim.RepliesRefused());
  return 0;
}
