/*
 * Checks how COM numbers become device paths and which ports get listed, with mappings written to
 * a scratch settings file and read back through a Profile.
 */
#include "serial/PortList.h"

#include <gtest/gtest.h>

#include "SerialFixture.h"

namespace taviro {
namespace {

TEST(PortListTest, ComNumbersMapToDevices) {
  test::ScratchConfig config;
  test::Pty pty;
  config.MapPort(4, pty.SlavePath());
  const Profile profile(Paths::SettingsFile());
  EXPECT_EQ(PortDevicePath(profile, 1), "/dev/ttyS0");
  EXPECT_EQ(PortDevicePath(profile, 8), "/dev/ttyS7");
  EXPECT_EQ(PortDevicePath(profile, 4), pty.SlavePath());
  EXPECT_TRUE(PortDevicePath(profile, 0).empty());
  EXPECT_TRUE(PortDevicePath(profile, 9).empty());
}

TEST(PortListTest, ListsPresentDevicesElseTheFixedSix) {
  test::ScratchConfig config;
  // Mapping each number to a missing path keeps the test computer's own serial devices out of the
  // list, so the fallback COM1 to COM6 must appear.
  for (int port = 1; port <= COM_PORT_MAX; ++port) config.MapPort(port, "/nonexistent");
  const Profile profile(Paths::SettingsFile());
  std::vector<SerialPortEntry> list = SerialPortList(profile);
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list.front().name, "COM1");
  EXPECT_EQ(list.back().name, "COM6");

  test::Pty pty;
  // One present device replaces the whole fallback. The Profile was made before this write and
  // must still see it.
  config.MapPort(3, pty.SlavePath());
  list = SerialPortList(profile);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].port, 3);
  EXPECT_EQ(list[0].name, "COM3");
  EXPECT_EQ(list[0].device, pty.SlavePath());
}

}  // namespace
}  // namespace taviro
