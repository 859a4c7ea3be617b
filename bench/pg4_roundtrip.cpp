// The Pg4uw link on loopback TCP, with an in-process stand-in for Pg4uw:
//  - RunToStatusLine: from a run command on the console thread to the status
//    line it provokes arriving back on the console thread as an event
//    (p50_us, p99_us). The fixed pauses between commands are left out: they
//    are waits by design, not link latency.
//  - StatusPollCpu: process CPU time per second of wall time with no poll
//    (baseline) and with the status poll at the default 100 ms interval; both
//    include the stand-in's answers.
// The library is taken from <build>/bin or from $TAVIRO_REMOTELB.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "programming/Remotelib.h"

namespace {

using namespace taviro;

struct NullLog final : ILogSink {
  void Log(std::string_view, int32_t) override {}
};

struct CountingEvents final : IRemoteEvents {
  void OnRemoteEvent(uint32_t, std::string_view) override { ++count; }
  int count = 0;
};

std::string LibraryPath() {
  if (const char* path = std::getenv("TAVIRO_REMOTELB")) return path;
  return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin" /
          "libremotelb.so")
      .string();
}

// Answers "program" with a new current-device line and the status poll with
// a steady status line, like an idle programmer.
class StandIn {
 public:
  explicit StandIn(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StandIn() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }

 private:
  void Send(const std::string& line) { send(fd_, line.data(), line.size(), MSG_NOSIGNAL); }
  void Serve() {
    Send("loadresult:frgood\r\n");
    std::string pending;
    char buffer[1024];
    int device = 0;
    for (;;) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') {
          pending.push_back(buffer[i]);
          continue;
        }
        if (pending == "program") {
          Send("curdevice:Elnec #### D" + std::to_string(++device) + "\r\n");
        } else if (pending == "getprogstatus") {
          Send("optype:5 progress:0 opbusy:0 opname:Program\r\n");
        }
        pending.clear();
      }
    }
  }
  int fd_ = -1;
  std::thread thread_;
};

struct Link {
  Link() {
    RemotelibOptions options;
    options.library = LibraryPath();
    options.pause = [](int32_t) {};
    link = std::make_unique<CRemotelib>(loop, log, timers, options);
    ok = link->Init(&events);
    if (!ok) return;
    link->Listen("0", "localhost");
    standIn = std::make_unique<StandIn>(std::stoi(link->BoundPort()));
    ok =
        loop.RunUntil([&] { return link->IsClientReady() && link->State().loadResult != 0; }, 5000);
  }
  ~Link() {
    standIn.reset();
    link.reset();
  }
  HeadlessUiLoop loop;
  TimerService timers;
  NullLog log;
  CountingEvents events;
  std::unique_ptr<CRemotelib> link;
  std::unique_ptr<StandIn> standIn;
  bool ok = false;
};

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[static_cast<size_t>(p * (values.size() - 1))];
}

void RunToStatusLine(benchmark::State& state) {
  Link fixture;
  if (!fixture.ok) {
    state.SkipWithError("libremotelb.so not loaded or no client");
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    const int before = fixture.events.count;
    const auto start = std::chrono::steady_clock::now();
    fixture.link->Run(OP_PROGRAM);
    fixture.loop.RunUntil([&] { return fixture.events.count > before; }, 1000);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
  }
  state.counters["p50_us"] = Percentile(micros, 0.50);
  state.counters["p99_us"] = Percentile(micros, 0.99);
}
BENCHMARK(RunToStatusLine)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

double ProcessCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void StatusPollCpu(benchmark::State& state) {
  Link fixture;
  if (!fixture.ok) {
    state.SkipWithError("libremotelb.so not loaded or no client");
    return;
  }
  const int32_t intervalMs = static_cast<int32_t>(state.range(0));
  if (intervalMs > 0) fixture.link->StartPoll(intervalMs);
  constexpr int32_t kWallMs = 3000;
  double cpuMs = 0;
  for (auto _ : state) {
    const double before = ProcessCpuMs();
    fixture.loop.RunFor(kWallMs);
    cpuMs = ProcessCpuMs() - before;
  }
  state.counters["cpu_ms_per_s"] = cpuMs * 1000.0 / kWallMs;
}
BENCHMARK(StatusPollCpu)->Arg(0)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
