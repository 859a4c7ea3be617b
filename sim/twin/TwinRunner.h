#pragma once
// Runs the handler twin behind a simulated card bank: a thread of its own
// copies the card outputs into the twin every millisecond, moves the twin's
// model time on by the elapsed real time × the time scale, and drives the
// card inputs from the twin. Scale 1 is real time; a test with short times
// and scale 10 runs the mechanics ten times faster than the machine would.
//
// Threads: Start, Stop and the destructor on the owner's thread; SetScale and
// the counters from any thread.

#include <atomic>
#include <cstdint>
#include <thread>

namespace taviro {

class CHandlerTwin;
class SimCardBank;

class CTwinRunner {
 public:
  CTwinRunner(CHandlerTwin& twin, SimCardBank& cards, double scale = 1.0);
  ~CTwinRunner();  // Stop
  CTwinRunner(const CTwinRunner&) = delete;
  CTwinRunner& operator=(const CTwinRunner&) = delete;

  // Copies the twin's inputs onto the cards at once, then starts the thread;
  // false when it already runs.
  bool Start();
  void Stop();  // idempotent

  // Model ms per real ms, above 0; takes effect from the next millisecond.
  void SetScale(double scale);
  double Scale() const { return scale_.load(); }
  // Real-time periods the thread woke up too late for (a whole period or more).
  uint64_t Overruns() const { return overruns_.load(); }

 private:
  void Loop();

  CHandlerTwin& twin_;
  SimCardBank& cards_;
  std::atomic<double> scale_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> overruns_{0};
  std::thread thread_;
};

}  // namespace taviro
