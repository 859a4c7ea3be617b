#pragma once
// The workers the machine worker owns, as the machine worker sees them: the
// supply and the outlet (device-handling sequences) and the voice announcer.
// CLiner creates them in Init through the factories it is given and deletes
// them (voice, supply, outlet) when it is destroyed; each ends its own thread
// in its destructor.

#include <cstdint>
#include <functional>
#include <memory>

namespace taviro {

class CLiner;

class IHandlingWorker {
 public:
  virtual ~IHandlingWorker() = default;
  // Starts the worker's thread; false when it cannot.
  virtual bool Takeoff() = 0;
  // Copies the worker's times from the machine worker (CLiner::GetTime).
  virtual void LoadTimes() = 0;
  // The step under way; 0 = idle. Any thread.
  virtual uint32_t GetStep() const = 0;
  // true: start or resume; false: pause at the next step boundary. Any thread.
  virtual void SetGo(bool go) = 0;
  // Idle: reset and switch the worker's outputs off; busy: go to its close step.
  virtual void Close() = 0;
  // Outlet only: preset the step the next go starts at, when idle.
  virtual void SetResumeIfIdle(uint32_t step) { (void)step; }
  // Outlet only: reset, then set its result event (the socket state became final).
  virtual void PulseResult() {}
};

class IVoiceWorker {
 public:
  virtual ~IVoiceWorker() = default;
  virtual bool Takeoff() = 0;
  // Reloads map.ini.
  virtual void LoadMap() = 0;
  // Queues voice index 1..13 and wakes the player. Any thread; never blocks on sound.
  virtual void Queue(uint32_t voiceIndex) = 0;
};

// How CLiner::Init makes its workers. The supply and the outlet are required;
// without a voice factory alarms are not announced.
struct LinerWorkerFactory {
  std::function<std::unique_ptr<IHandlingWorker>(CLiner&)> supply;
  std::function<std::unique_ptr<IHandlingWorker>(CLiner&)> outlet;
  std::function<std::unique_ptr<IVoiceWorker>(CLiner&)> voice;
};

}  // namespace taviro
