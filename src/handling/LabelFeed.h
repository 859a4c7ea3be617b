#pragma once
// The label feed: the outlet asks the label printer for the next label after
// pasting one, and again after each series of failed pick-ups. The printer
// holds the label form (uploaded by the label dialog); "P1" prints one copy.
// The console owns the printer's serial port and sends through this seam.

#include <string_view>

namespace taviro {

inline constexpr std::string_view kLabelFeedCommand = "P1\r\n";

class ILabelPort {
 public:
  virtual ~ILabelPort() = default;
  // Queues bytes for the printer; false when the port is not open or the
  // write failed. Any thread.
  virtual bool Send(std::string_view bytes) = 0;
};

// One more copy of the label form; false without a port or when the send failed.
inline bool SendLabelFeed(ILabelPort* port) {
  return port != nullptr && port->Send(kLabelFeedCommand);
}

}  // namespace taviro
