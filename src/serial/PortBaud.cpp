// The kernel's termios2 lives in a header that clashes with the C library's
// <termios.h>, so the custom rates have this file to themselves.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>

namespace taviro {

bool SetCustomBaud(int fd, uint32_t baud) {
  struct termios2 line {};
  if (::ioctl(fd, TCGETS2, &line) != 0) return false;
  line.c_cflag &= ~CBAUD;
  line.c_cflag |= BOTHER;
  line.c_cflag &= ~(CBAUD << IBSHIFT);
  line.c_cflag |= BOTHER << IBSHIFT;
  line.c_ospeed = baud;
  line.c_ispeed = baud;
  return ::ioctl(fd, TCSETS2, &line) == 0;
}

uint32_t ReadLineBaud(int fd) {
  struct termios2 line {};
  if (::ioctl(fd, TCGETS2, &line) != 0) return 0;
  return line.c_ospeed;
}

}  // namespace taviro
