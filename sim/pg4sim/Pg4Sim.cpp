// pg4sim: a stand-in for the programmer control program. Started with the
// remote-mode arguments, it connects back to the console's remote-control
// server, answers its commands with status lines and simulates the device
// operations with a configurable yield, duration, hang and disconnect.
// Options and the line protocol: docs/remote-protocol.md.

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/Profile.h"

namespace {

using SimClock = std::chrono::steady_clock;

// Two ranges are enforced while parsing because later arithmetic leans on them: yield is at most
// 100, and steps is at least 1 since it is a divisor.
struct Options {
  std::string port;
  std::string address = "localhost";
  int yield = 100;        // percent of device operations that pass
  int durationMs = 1000;  // of one device operation
  int steps = 4;          // progress reports per operation
  int hang = 0;           // from this device operation on: busy, then nothing more (0: never)
  int mute = 0;           // from this device operation on: no answer at all (0: never)
  int disconnect = 0;     // during this device operation: drop the link and exit (0: never)
  int connectWaitMs = 5000;
};

constexpr char kProjectHeader[] = "PG4UW SW configuration PRJ file";

// Accepts text only when strtol consumes all of it: 250 passes, while 12x, an empty text and -1 do
// not. The upper limit keeps the cast to int exact, and value is written only on success.
bool TakeNumber(std::string_view text, int& value) {
  char* end = nullptr;
  std::string copy(text);
  long number = std::strtol(copy.c_str(), &end, 10);
  if (copy.empty() || *end != '\0' || number < 0 || number > 100'000'000) return false;
  value = static_cast<int>(number);
  return true;
}

// The range checks run after the store, so yield=150 leaves 150 in options and returns false. A
// caller must give up on false, as ParseOptions does.
bool SetOption(Options& options, std::string_view name, std::string_view value) {
  if (name == "yield") return TakeNumber(value, options.yield) && options.yield <= 100;
  if (name == "duration") return TakeNumber(value, options.durationMs);
  if (name == "steps") return TakeNumber(value, options.steps) && options.steps >= 1;
  if (name == "hang") return TakeNumber(value, options.hang);
  if (name == "mute") return TakeNumber(value, options.mute);
  if (name == "disconnect") return TakeNumber(value, options.disconnect);
  if (name == "connect-wait") return TakeNumber(value, options.connectWaitMs);
  return false;
}

// The environment is applied first and the arguments after it, so an argument wins. connect-wait
// has no environment variable.
std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  for (const char* name : {"yield", "duration", "steps", "hang", "mute", "disconnect"}) {
    std::string env = "PG4SIM_" + std::string(name);
    for (char& c : env) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (const char* value = std::getenv(env.c_str()); value != nullptr && *value != '\0') {
      if (!SetOption(options, name, value)) {
        std::fprintf(stderr, "pg4sim: bad %s=%s\n", env.c_str(), value);
        return std::nullopt;
      }
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("/remoteport:")) {
      options.port = arg.substr(12);
    } else if (arg.starts_with("/remoteaddr:")) {
      options.address = arg.substr(12);
    } else if (arg.starts_with("/enableremote:") || arg == "/copylogwintoremote") {
      // Remote control with automatic answers is the only mode there is.
    } else if (arg.starts_with("--") && arg.find('=') != std::string_view::npos) {
      const size_t equals = arg.find('=');
      if (!SetOption(options, arg.substr(2, equals - 2), arg.substr(equals + 1))) {
        std::fprintf(stderr, "pg4sim: bad option %s\n", argv[i]);
        return std::nullopt;
      }
    } else {
      std::fprintf(stderr, "pg4sim: unknown argument %s\n", argv[i]);
      return std::nullopt;
    }
  }
  if (options.port.empty()) {
    std::fprintf(stderr,
                 "usage: pg4sim /remoteport:PORT [/remoteaddr:HOST] [--yield=%%] "
                 "[--duration=ms] [--steps=n] [--hang=n] [--mute=n] [--disconnect=n]\n");
    return std::nullopt;
  }
  return options;
}

// Looks the name up afresh in every round, so the console may start later than this program. The
// deadline is tested only after a full round: a wait of 0 still gives one attempt, and a slow
// connect can overrun it. The caller owns the returned descriptor.
int Connect(const Options& options) {
  const auto deadline = SimClock::now() + std::chrono::milliseconds(options.connectWaitMs);
  for (;;) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(options.address.c_str(), options.port.c_str(), &hints, &found) == 0) {
      for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
          int on = 1;
          setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          freeaddrinfo(found);
          return fd;
        }
        close(fd);
      }
      freeaddrinfo(found);
    }
    if (SimClock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The cast to unsigned char matters: a negative char would alter the upper bits of the hash. A
// file that cannot be opened yields the start value.
uint32_t Checksum(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  uint32_t hash = 2166136261u;  // FNV-1a over the file's bytes
  for (char c; file.get(c);) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

class Simulator {
 public:
  Simulator(const Options& options, int fd) : options_(options), fd_(fd) {}

  // A single thread sleeps in poll until bytes arrive or a progress report is due; commands are
  // handled first, then Advance sends what is due. Returns 1 only when poll fails.
  int Run() {
    Send("infoline:pg4sim connected");
    std::string pending;
    char buffer[4096];
    for (;;) {
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, TimeoutMs()) < 0 && errno != EINTR) return 1;
      // After an interrupted poll revents is still 0, so recv is skipped. Hang-up and error bits
      // do enter here, and recv ends the loop once no data is left.
      if (pfd.revents != 0) {
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return 0;  // the console closed the link
        for (ssize_t i = 0; i < n; ++i) {
          if (buffer[i] == '\n') {
            if (!pending.empty() && pending.back() == '\r') pending.pop_back();
            if (!Command(pending)) return 0;
            pending.clear();
          } else if (pending.size() < 8192) {
            // Beyond 8192 characters the rest of a line is dropped, and the shortened line is
            // still executed at its newline.
            pending.push_back(buffer[i]);
          }
        }
      }
      if (!Advance()) return 0;
    }
  }

 private:
  struct Operation {
    int type = 0;  // operation code: 2 blank .. 6 erase
    const char* name = "";
    int number = 0;  // device operations since start, this one included
    SimClock::time_point start;
    int step = 0;
    // Settled by Start from the number and the yield. With yield 75, number * 75 / 100 runs 0, 1,
    // 2, 3, so operation 1 fails and 2, 3 and 4 pass.
    bool passes = true;
    bool hangs = false;
  };

  void Send(const std::string& line) {
    std::string out = line + "\r\n";
    // MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE. That error ends the
    // whole process with status 0, so callers never see it.
    if (send(fd_, out.data(), out.size(), MSG_NOSIGNAL) < 0) std::exit(0);
  }

  // Type and name outlive the operation: after a finished program the line reads optype:5
  // progress:0 opbusy:0 opname:Program.
  std::string StatusLine() const {
    char text[128];
    std::snprintf(text, sizeof text, "optype:%d progress:%d opbusy:%d opname:%s", lastType_,
                  percent_, running_ ? 1 : 0, lastName_);
    return text;
  }

  // Time until report step + 1 is due: 0 when overdue, -1 (no limit for poll) when nothing is
  // coming. Due times count from the start of the operation, so delays do not add up: 1000 ms in 4
  // steps gives 250, 500, 750 and 1000. The product is formed in 64 bits because it can exceed an
  // int.
  int TimeoutMs() const {
    if (!running_ || op_.hangs) return -1;
    const auto next =
        op_.start + std::chrono::milliseconds(static_cast<int64_t>(options_.durationMs) *
                                              (op_.step + 1) / options_.steps);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - SimClock::now());
    return static_cast<int>(std::max<int64_t>(0, wait.count()));
  }

  // false: the link is to be dropped.
  bool Command(std::string_view line) {
    const size_t blank = line.find(' ');
    const std::string_view word = line.substr(0, blank);
    const std::string argument(blank == std::string_view::npos ? "" : line.substr(blank + 1));
    if (word == "program") return Start(5, "Program");
    if (word == "verify") return Start(4, "Verify");
    if (word == "erase") return Start(6, "Erase");
    if (word == "blankcheck") return Start(2, "Blank");
    if (word == "read") return Start(3, "Read");
    if (word == "stop") {
      // A hung operation ignores stop, and a stop with nothing running gets no answer.
      if (running_ && !op_.hangs) Finish("opresult:oprStopped");
    } else if (word == "loadproject") {
      LoadProject(argument);
    } else if (word == "getprogstatus") {
      Send(StatusLine());
    } else if (word == "isclientready") {
      Send("clienprogramisreadyanswer:isready");
    } else if (word == "getdevchecksum") {
      SendChecksum();
    } else if (word == "closeapp") {
      return false;
    }
    return true;  // show, hide, bring to front and the rest need no answer here
  }

  // The header may stand anywhere in the first line. A refused file leaves device_ and checksum_
  // at their former values.
  void LoadProject(const std::string& path) {
    std::ifstream file(path);
    std::string first;
    if (!file || !std::getline(file, first) || first.find(kProjectHeader) == std::string::npos) {
      project_.clear();
      Send("loadresult:frerror");
      return;
    }
    project_ = path;
    device_ = taviro::Profile(path).GetString("FIRST", "Name", "unknown", 64);
    checksum_ = Checksum(path);
    Send("loadresult:frgood");
    Send("curdevice:Elnec #### " + device_);
    SendChecksum();
  }

  void SendChecksum() {
    char text[64];
    std::snprintf(text, sizeof text, "getdevchecksumresult:0x%08X", checksum_);
    Send(text);
  }

  bool Start(int type, const char* name) {
    // The number is used up only when the operation really starts, not by muted or busy requests.
    // The mute test comes before the busy test, so a muted request gets no line even while another
    // operation runs.
    const int number = operations_ + 1;
    if (options_.mute != 0 && number >= options_.mute) return true;
    if (running_) {
      Send("programisbusy");
      return true;
    }
    operations_ = number;
    op_ = Operation{};
    op_.type = type;
    op_.name = name;
    op_.number = number;
    op_.start = SimClock::now();
    // An even spread: after n operations, n * yield / 100 of them passed.
    op_.passes = number * options_.yield / 100 > (number - 1) * options_.yield / 100;
    // A hung operation keeps running_ true for good: TimeoutMs gives -1 and Advance does nothing,
    // but getprogstatus is still answered with opbusy:1.
    op_.hangs = options_.hang != 0 && number >= options_.hang;
    running_ = true;
    lastType_ = type;
    lastName_ = name;
    percent_ = 0;
    Send("programisbusy");
    return true;
  }

  // Reports the progress that is due; false when the link is to be dropped.
  bool Advance() {
    // Each pass moves the due time one step on, so a late wake-up sends the overdue reports in
    // order. With a duration of 0 they go out in one call.
    while (running_ && !op_.hangs && TimeoutMs() == 0) {
      ++op_.step;
      percent_ = op_.step * 100 / options_.steps;
      Send(StatusLine());
      // The link drops after the first progress report, so the console sees the operation begin
      // but gets no result.
      if (options_.disconnect != 0 && op_.number == options_.disconnect) return false;
      if (op_.step >= options_.steps) Finish(op_.passes ? "opresult:oprGood" : "opresult:oprFail");
    }
    return true;
  }

  void Finish(const char* result) {
    running_ = false;
    percent_ = 0;
    Send(result);
  }

  // Refers to main's object, which must outlive the simulator. fd_ is borrowed too; main closes it
  // after Run.
  const Options& options_;
  int fd_;
  std::string project_;
  std::string device_ = "unknown";
  uint32_t checksum_ = 0;
  int operations_ = 0;
  bool running_ = false;
  Operation op_;
  int lastType_ = 0;
  const char* lastName_ = "None";
  int percent_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) return 2;
  int fd = Connect(*options);
  if (fd < 0) {
    std::fprintf(stderr, "pg4sim: cannot connect to %s port %s\n", options->address.c_str(),
                 options->port.c_str());
    return 1;
  }
  Simulator simulator(*options, fd);
  int rc = simulator.Run();
  close(fd);
  return rc;
}
