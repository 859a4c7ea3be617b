#pragma once
// A programmer on the far end of the serial command link, on a
// pseudo-terminal. The console opens DevicePath() as its programmer port;
// the simulator holds the master end.
//
// It takes command frames (address "02"): a 'P' with a good checksum is
// answered by the mode below; any other frame is refused with EA. After
// programming it sends the reply frame (address "01") with the configured
// letter. The console's 06 F9 and 14 EA are counted; a refused reply is sent
// again, up to repeatLimit times.
//
// Threads: the simulator's own thread does all the talking; every public
// call may come from any thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace taviro::sim {

class SerialProgrammerSim {
 public:
  enum class Mode {
    Answer,       // F9, then the reply frame after programMs
    Refuse,       // EA for every command
    Silent,       // nothing at all
    BadChecksum,  // F9, then a reply frame whose checksum digits are wrong
  };
  struct Options {
    Mode mode = Mode::Answer;
    char result = 'G';    // reply letter: 'G' pass, 'E' or 'F' fail
    int programMs = 20;   // programming time between F9 and the reply
    int repeatLimit = 3;  // replies sent again after the console refused them
  };

  SerialProgrammerSim();
  explicit SerialProgrammerSim(Options options);
  ~SerialProgrammerSim();  // Stop
  SerialProgrammerSim(const SerialProgrammerSim&) = delete;
  SerialProgrammerSim& operator=(const SerialProgrammerSim&) = delete;

  // Opens the pseudo-terminal and starts talking; false when it cannot.
  bool Start();
  void Stop();
  // The device path the console opens (e.g. /dev/pts/7).
  const std::filesystem::path& DevicePath() const { return devicePath_; }

  void SetOptions(const Options& options);
  // Closes the master end, as if the device were unplugged.
  void Unplug();

  // What the console did since Start.
  int Commands() const { return commands_.load(); }         // command frames received, good or bad
  int Replies() const { return replies_.load(); }           // reply frames sent
  int RepliesAccepted() const { return accepted_.load(); }  // 06 F9 received
  int RepliesRefused() const { return refused_.load(); }    // 14 EA received

 private:
  void Main();
  void OnByte(uint8_t byte);
  void OnCommand(const std::string& frame);
  void SendReply();
  void Write(const std::string& bytes);
  Options CurrentOptions();

  std::mutex mutex_;
  Options options_;
  int master_ = -1;
  int slave_ = -1;  // kept open so the terminal outlives the console's opens
  int wake_ = -1;
  std::filesystem::path devicePath_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> unplug_{false};

  // Simulator thread only.
  std::string frame_;        // command frame being received
  int64_t replyDueMs_ = -1;  // when the reply goes out; -1 none
  std::string lastReply_;
  int repeats_ = 0;

  std::atomic<int> commands_{0};
  std::atomic<int> replies_{0};
  std::atomic<int> accepted_{0};
  std::atomic<int> refused_{0};
};

}  // namespace taviro::sim
