#pragma once
// The machine's I/O point map. A point is 0..31 on the input card or on the
// output card (numbered separately); its port is point / 8 and its bit in the
// port byte is 1 << (point % 8).

#include <array>
#include <cstdint>

namespace taviro {

inline constexpr uint32_t kPointCount = 32;
inline constexpr uint32_t kPortCount = 4;

constexpr uint32_t PortOf(uint32_t point) {
  return point / 8;
}
constexpr uint8_t MaskOf(uint32_t point) {
  return static_cast<uint8_t>(1u << (point % 8));
}

// --- inputs (input card, PCI-1733) ------------------------------------------
inline constexpr uint32_t IN_U_MOVE = 0;       // U drive moving / in position
inline constexpr uint32_t IN_U_ALARM = 1;      // U drive alarm
inline constexpr uint32_t IN_R_MOVE = 2;       // R drive (transfer carriage) moving / in position
inline constexpr uint32_t IN_R_ALARM = 3;      // R drive alarm, watched by the scan
inline constexpr uint32_t IN_U_HOME = 4;       // U drive at home
inline constexpr uint32_t IN_R_HOME = 5;       // R drive at home
inline constexpr uint32_t IN_QUEUE = 11;       // a device waits at the queue position
inline constexpr uint32_t IN_INGRESS = 12;     // fibre sensor at the socket entrance
inline constexpr uint32_t IN_LOAD = 13;        // a device sits on the socket
inline constexpr uint32_t IN_LABEL = 14;       // a device sits on the carriage at the label station
inline constexpr uint32_t IN_EGRESS = 15;      // a device passes into the output tube
inline constexpr uint32_t IN_PASTE_UP = 16;    // label paste head up
inline constexpr uint32_t IN_PASTE_DOWN = 17;  // label paste head down
inline constexpr uint32_t IN_VACUUM = 18;      // vacuum holds a label
inline constexpr uint32_t IN_TUBE_FAIL = 21;   // tube sensors: OFF while the tube is in place
inline constexpr uint32_t IN_TUBE_PASS1 = 22;
inline constexpr uint32_t IN_TUBE_PASS2 = 23;
inline constexpr uint32_t IN_TUBE_PASS3 = 24;
inline constexpr uint32_t IN_TUBE_PASS4 = 25;
inline constexpr uint32_t IN_RUN = 29;   // RUN switch of the operator panel, watched by the scan
inline constexpr uint32_t IN_EMER = 30;  // emergency switch, watched by the scan

// --- outputs (output card, PCI-1734) -----------------------------------------
inline constexpr uint32_t OUT_U_CMD0 = 0;  // U drive command code bits 0..3 on 0..3
inline constexpr uint32_t OUT_R_CMD0 = 4;  // R drive position code bits 0..3 on 4..7
inline constexpr uint32_t OUT_R_CMD1 = 5;
inline constexpr uint32_t OUT_R_CMD2 = 6;
inline constexpr uint32_t OUT_R_CMD3 = 7;
inline constexpr uint32_t OUT_MOTOR_RESET = 9;   // reset input of the R drive (homing)
inline constexpr uint32_t OUT_HOLDER = 10;       // holds the column of devices in the input tube
inline constexpr uint32_t OUT_DROPPER = 11;      // releases one device to the queue position
inline constexpr uint32_t OUT_STOPPER = 12;      // stopper at the queue position
inline constexpr uint32_t OUT_SLIDER = 13;       // slides the device onto the socket
inline constexpr uint32_t OUT_GRIPPER = 14;      // socket clamp, ON = closed
inline constexpr uint32_t OUT_LOADER = 15;       // pushes the device out onto the carriage
inline constexpr uint32_t OUT_RELEASER = 16;     // drops the device from the carriage into the tube
inline constexpr uint32_t OUT_LB_TRANS_R = 17;   // label transfer to the right
inline constexpr uint32_t OUT_LB_TRANS_L = 18;   // label transfer to the left
inline constexpr uint32_t OUT_LABEL_PASTE = 19;  // label paste head down
inline constexpr uint32_t OUT_LABEL_PICKUP = 20;  // label pick-up head down
inline constexpr uint32_t OUT_VACUUM = 22;        // vacuum of the label pick-up head
inline constexpr uint32_t OUT_BUZZER = 23;
inline constexpr uint32_t OUT_PGM_RESET = 24;  // reset line of the programmers
inline constexpr uint32_t OUT_VIBRATOR = 25;   // vibrator of the input track
inline constexpr uint32_t OUT_LAMP1 = 26;      // tower lamp 1
inline constexpr uint32_t OUT_LAMP2 = 27;      // tower lamp 2, manual I/O only
inline constexpr uint32_t OUT_LAMP3 = 28;      // tower lamp 3
inline constexpr uint32_t OUT_BLOWER = 30;     // air blast at the socket
inline constexpr uint32_t OUT_VFON = 31;       // ON from start-up to shutdown

// Captions of the manual I/O dialog. nullptr: the point is not used and not
// shown; "": shown without a caption.
inline constexpr std::array<const char*, kPointCount> kInputCaptions = {
    "U-MOVE",  "U-ALARM", "R-MOVE",  "R-ALARM", "U-HOME",  "R-HOME", nullptr,   nullptr,
    nullptr,   nullptr,   nullptr,   "QUEUE",   "INGRESS", "LOAD",   "LABEL",   "EGRESS",
    "",        "",        "",        "RESERVE", "RESERVE", "FAIL",   "PASS #1", "PASS #2",
    "PASS #3", "PASS #4", "RESERVE", "RESERVE", "RESERVE", "RUN",    "EMER.",   "RESERVE",
};
inline constexpr std::array<const char*, kPointCount> kOutputCaptions = {
    "U-CMD0",      "U-CMD1",      "U-CMD2",       "U-CMD3",      "R-CMD0",   "R-CMD1",
    "R-CMD2",      "R-CMD3",      nullptr,        "MOTOR RESET", "HOLDER",   "DROPPER",
    "STOPER",      "SLIDER",      "GRIPPER",      "LOADER",      "RELEASER", "LB TRANS R.",
    "LB TRANS L.", "LABEL PASTE", "LABEL PICKUP", "RESERVE",     "VACCUM",   "BUZZER",
    "PGM RESET",   "VIBRATOR",    "LAMP 1",       "LAMP 2",      "LAMP 3",   "RESERVE",
    "BLOWER",      "VFON",
};

}  // namespace taviro
