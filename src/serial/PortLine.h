#pragma once
// Line settings of a serial device from the seven port settings.
//
// What Linux makes of them:
//  - baud: any rate; the classic ones through the termios speed codes, others
//    (56000) as a custom rate, which a device's driver may round or refuse;
//  - data bits 5..8;
//  - stop bits: code 0 one, code 2 two; code 1 (one and a half) sets the same
//    two-stop-bit flag, which a 16550-style UART sends as 1.5 stop bits with 5
//    data bits and as 2 stop bits otherwise;
//  - parity none, odd, even, and mark and space through CMSPAR (refused where
//    the C library has no CMSPAR);
//  - DTR mode 0 drops DTR, 1 and 2 raise it (Linux has no DSR flow control,
//    so handshake mode only keeps DTR up);
//  - RTS mode 0 drops RTS, 1 raises it (and the watcher raises it while
//    writing, drops it at every received byte), 2 is RTS/CTS hardware flow
//    control, 3 raises RTS only while a text is being written;
//  - raw 8-bit transfer, no XON/XOFF, no parity checking, modem status lines
//    ignored (CLOCAL), so a missing carrier never hangs the port up.
// A value outside these ranges is refused like a setting the device rejects.

#include <termios.h>

#include <cstdint>

#include "config/Settings.h"

namespace taviro {

// The termios for `settings`, starting from the device's current `line`.
// false for a value outside the ranges above. *customBaud is set to the rate
// when it has no speed code (0 otherwise): the caller applies it with
// SetCustomBaud after tcsetattr.
bool BuildLineSettings(const PortSettings& settings, termios& line, uint32_t* customBaud);

// A rate without a speed code, through the kernel's termios2; false with errno.
bool SetCustomBaud(int fd, uint32_t baud);
// The output rate the kernel holds for the device in bits per second, 0 when
// it cannot be read.
uint32_t ReadLineBaud(int fd);

}  // namespace taviro
