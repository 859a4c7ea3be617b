#pragma once
// The handler twin: a mechanical model of the handler behind the simulated
// I/O cards. It takes the 32 output bits the console writes and the model
// time, and produces the 32 input bits the console reads, with the delays of
// the real mechanics: cylinders stroke, fibre sensors follow after their
// response time, the carriage travels between its stored positions.
//
// Model time is in milliseconds and only moves when Advance/AdvanceTo is
// called; the model steps in whole milliseconds. CTwinRunner (TwinRunner.h)
// moves it from a thread of its own at a time scale; tests step it directly.
//
// Every public call takes the twin's lock, so the runner thread, a test, the
// console's simulation panel and the label printer seam may call it from any
// thread.

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace taviro {

// Mechanical settings of the twin; times are model milliseconds.
struct TwinMechanics {
  uint32_t cylinderMs = 80;   // stroke of every pneumatic cylinder
  uint32_t sensorMs = 3;      // response of the fibre and head sensors
  uint32_t trackMs = 60;      // dropper to queue position
  uint32_t passMs = 40;       // queue position past the pulled stopper to the socket entrance
  uint32_t driveLatchMs = 2;  // a position code must stand this long before the drive takes it
  uint32_t moveBaseMs = 60;   // start and settle of every carriage move
  uint32_t movePerPositionMs = 250;  // carriage travel per stored position
  uint32_t homingMs = 400;           // from MOTOR RESET OFF to home, plus the travel
  uint32_t fallMs = 30;              // carriage to the egress sensor
  uint32_t egressPulseMs = 25;       // egress sensor ON while a device passes
  uint32_t tubeCapacity = 50;        // devices an output tube physically holds
  uint32_t runPressMs = 100;         // how long PressRun holds the RUN switch
  uint32_t labelsAtStart = 1;        // printed labels waiting at the pick position
  bool startHomed = true;            // carriage homed at stored position 1 on power-up
};

// Faults the console's sequences are built to handle. A fault is armed once
// (it acts on the next occasion, then disarms) or for good (until cleared).
enum class TwinFault : uint8_t {
  QueueEmpty,      // the dropper releases nothing
  SocketJam,       // the slider's push leaves the device at the socket entrance
  NotPushed,       // the loader does not push the device off the socket (nor, for good, the blower)
  LabelNotPicked,  // a pick-up attempt does not take the label
  RDriveAlarm,     // the R drive raises R-ALARM at its next move (at once when armed for good)
  CarriageStall,   // a carriage move never reaches its position (until cleared or reset)
  ReleaseJam,      // the releaser does not drop the device (clearing it lets the device fall)
  EgressMissed,    // a falling device is not seen by the egress sensor
  PushMissed,      // a device pushed off the socket misses the carriage and falls beside it
  HomeLost,        // R-HOME stays OFF (the carriage is never seen at home)
  Count
};

// Parses "queue-empty", "socket-jam", ... (the names TwinFaultName gives).
std::optional<TwinFault> ParseTwinFault(const std::string& name);
const char* TwinFaultName(TwinFault fault);

struct TwinDevice {
  uint32_t id = 0;  // 1, 2, ... in the order the devices were put into the input tube
  bool labelled = false;
};

// Event counters; every field only grows.
struct TwinCounters {
  uint32_t released = 0;      // devices the dropper let go
  uint32_t loaded = 0;        // devices the slider put onto the socket
  uint32_t pushedOff = 0;     // devices taken off the socket onto the carriage
  uint32_t labelsFed = 0;     // labels the printer printed
  uint32_t labelsPicked = 0;  // labels the vacuum took up
  uint32_t labelsPasted = 0;  // labels put onto a device
  uint32_t labelsLost = 0;    // labels released anywhere else
  uint32_t dropped = 0;       // devices that fell into a tube
  uint32_t lost = 0;          // devices that fell beside the mechanics (wrong place, no tube)
  uint32_t egressPulses = 0;  // times the egress sensor saw a device
  uint32_t moves = 0;         // carriage moves started
  uint32_t beeps = 0;         // buzzer OFF→ON edges
};

class CHandlerTwin {
 public:
  static constexpr int kTubes = 5;  // tube n sits under stored position n; tube 5 is FAIL

  explicit CHandlerTwin(const TwinMechanics& mechanics = {});

  // --- the card side -------------------------------------------------------
  void SetOutputs(uint32_t outputs);  // bit n = output n ON
  uint32_t Inputs() const;            // bit n = input n ON
  void Advance(uint32_t ms);
  void AdvanceTo(int64_t modelMs);  // no-op when modelMs is not ahead
  int64_t Now() const;              // model ms since construction

  // --- the operator's and the technician's hands ---------------------------
  void AddDevices(uint32_t count);  // into the input tube
  uint32_t DevicesInInput() const;  // still in the input tube (not yet released)
  void PressRun();                  // RUN held for runPressMs
  void SetEmergency(bool pressed);  // EMER. latches until released
  void PullTube(int tube);          // 1..5; the tube leaves with its devices
  void InsertTube(int tube);        // 1..5; an empty tube
  void FillTube(int tube);          // 1..5; the tube becomes physically full
  void InjectFault(TwinFault fault, bool persistent);
  void ClearFault(TwinFault fault);
  void ClearFaults();
  void FeedLabel();  // the printer printed one label ("P1")
  // A device put onto the socket by hand (one left there when the machine stopped).
  void PutDeviceOnSocket();

  // --- what can be observed -----------------------------------------------
  std::vector<TwinDevice> TubeContents(int tube) const;  // 1..5, bottom first
  bool TubePresent(int tube) const;
  TwinCounters Counters() const;
  int CarriagePosition() const;  // 1..5, 0 while moving or not homed
  bool Lamp1() const;
  bool Lamp3() const;
  bool Buzzer() const;
  bool Vibrator() const;

  // The command interface of the simulation panel and the headless console:
  // one line in, one reply line out (without line end). "help" lists them.
  std::string Command(const std::string& line);

 private:
  // A cylinder is at one of its ends or on its way to the commanded one.
  struct Cylinder {
    bool command = false;  // extend
    bool atEnd = true;     // has reached the commanded end
    int64_t doneAt = 0;
    bool Extended() const { return command && atEnd; }
    bool Retracted() const { return !command && atEnd; }
  };
  struct Falling {
    int64_t at = 0;  // egress sensor reached
    TwinDevice device;
    int tube = 0;
    bool seen = true;
  };
  struct Tube {
    bool present = true;
    bool blocked = false;  // a device stands in the full tube's mouth
    std::vector<TwinDevice> devices;
  };
  struct Fault {
    bool armed = false;
    bool persistent = false;
  };

  void Step();  // one model millisecond
  void Stroke(Cylinder& c, bool command);
  bool Reached(Cylinder& c);   // true once, when the cylinder reaches its command
  bool Take(TwinFault fault);  // consumes a fault armed once; true when it acts
  void MechanicsStep();
  void CarriageStep(uint32_t outputs);
  void StartMove(int target);
  void PutOnCarriage(const TwinDevice& device);
  void Drop();  // the device on the carriage falls towards the tube under it
  uint32_t TargetInputs() const;
  bool Out(uint32_t point) const { return (outputs_ >> point) & 1u; }
  std::string CommandLocked(const std::string& line);

  mutable std::mutex mutex_;
  TwinMechanics m_;
  int64_t now_ = 0;
  uint32_t outputs_ = 0;
  uint32_t lastOutputs_ = 0;
  uint32_t shown_ = 0;                     // inputs as the sensors report them
  std::array<int64_t, 32> changeSince_{};  // when an input's target first differed

  // Supply side.
  uint32_t nextId_ = 1;
  std::deque<TwinDevice> input_;                      // front is the lowest device
  bool columnDown_ = false;                           // the lowest device rests on the dropper
  std::deque<std::pair<int64_t, TwinDevice>> track_;  // arriving at the queue position
  std::optional<TwinDevice> queued_;
  std::optional<std::pair<int64_t, TwinDevice>> passing_;
  std::optional<TwinDevice> entrance_;  // in front of the socket
  std::optional<TwinDevice> socket_;
  Cylinder holder_, dropper_, stopper_, slider_, gripper_, loader_, releaser_;

  // Carriage on the R drive.
  std::optional<TwinDevice> carriage_;
  int position_ = 1;  // 1..5 when at rest
  bool homed_ = true;
  bool moving_ = false;
  bool stalled_ = false;
  bool alarm_ = false;
  bool inReset_ = false;
  int target_ = 0;
  int64_t arriveAt_ = 0;
  uint32_t codeCandidate_ = 0;
  int64_t codeSince_ = 0;
  uint32_t codeLatched_ = 0;

  // Label station.
  uint32_t labelsWaiting_ = 0;
  bool headLabel_ = false;
  Cylinder pickup_, paste_, transfer_;  // transfer extended = at the paste position (left)

  // Tubes and egress.
  std::vector<Falling> falling_;
  int64_t egressUntil_ = 0;
  std::array<Tube, kTubes> tubes_{};

  // Panel.
  int64_t runUntil_ = 0;
  bool emergency_ = false;

  std::array<Fault, static_cast<size_t>(TwinFault::Count)> faults_{};
  TwinCounters counters_;
};

}  // namespace taviro
