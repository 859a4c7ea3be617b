// The card backends: the comedilib backend through a fake of the calls it
// makes, the simulated bank, and the factory that picks one by the settings.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/cards/CardDriver.h"
#include "core/cards/ComediCards.h"
#include "core/cards/SimCards.h"
#include "platform/Profile.h"

namespace taviro {
namespace {

// A fake comedilib: devices by path, each with a board name, subdevices and
// 32 lines. One process-wide instance, reset by the fixture.
struct FakeComedi {
  struct Device {
    std::string board;
    // An index of -1 means the board has no subdevice of that direction. The lookup in the API
    // table hands the value back unchanged, so 0 is a real subdevice and not an empty mark.
    int di = -1, dout = -1;
    uint32_t lines = 0;  // DI state for inputs, DO state for outputs
    bool open = false;
  };
  std::map<std::string, Device> devices;
  int error = 0;
  bool failIo = false;
  // Updated by each successful bitfield call, whether it reads or writes, so a test has to look at
  // them directly after the write it checks.
  unsigned lastWriteMask = 0, lastBase = 0;
};
// The table entries are captureless lambdas, which convert to plain function pointers but cannot
// carry state. They reach the fixture's fake through this pointer, which is null outside a running
// test.
FakeComedi* g_fake = nullptr;

// The entries are positional: their order has to follow the members of ComediApi, or a lambda ends
// up behind the wrong call.
const ComediApi kFakeApi = {
    [](const char* path) -> void* {
      auto it = g_fake->devices.find(path);
      if (it == g_fake->devices.end()) {
        g_fake->error = 2;
        return nullptr;
      }
      // The address of the map element serves as the device handle. std::map keeps it stable while
      // other devices are added, as happens below when /dev/comedi5 is inserted with comedi0 still
      // open.
      it->second.open = true;
      return &it->second;
    },
    [](void* d) {
      static_cast<FakeComedi::Device*>(d)->open = false;
      return 0;
    },
    [](void* d) { return static_cast<FakeComedi::Device*>(d)->board.c_str(); },
    [](void* d, int type, unsigned) {
      auto* dev = static_cast<FakeComedi::Device*>(d);
      return type == kComediSubdeviceDi ? dev->di : type == kComediSubdeviceDo ? dev->dout : -1;
    },
    [](void* d, unsigned, unsigned mask, unsigned* bits, unsigned base) {
      // Fails before touching the lines, so a failed call leaves the device state as it was.
      if (g_fake->failIo) {
        g_fake->error = 5;
        return -1;
      }
      auto* dev = static_cast<FakeComedi::Device*>(d);
      g_fake->lastWriteMask = mask;
      g_fake->lastBase = base;
      dev->lines = (dev->lines & ~(mask << base)) | ((*bits & mask) << base);
      *bits = (dev->lines >> base) & 0xFF;
      return 0;
    },
    [] { return g_fake->error; },
    [](int code) { return code == 5 ? "Input/output error" : "No such device"; },
    [](const char* path) { return g_fake->devices.count(path) != 0; },
};

class ComediCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake;
    // One input-only and one output-only board. Number 1 is left out, so that a device number
    // taken from the list position instead of the path would show up.
    fake.devices["/dev/comedi0"] = {"pci1733", 0, -1, 0, false};
    fake.devices["/dev/comedi2"] = {"pci1734", -1, 0, 0, false};
  }
  void TearDown() override { g_fake = nullptr; }
  FakeComedi fake;
  ComediCardDriver driver{kFakeApi};
};

TEST_F(ComediCardTest, ListsTheBoardsUnderTheNamesTheSearchLooksFor) {
  uint16_t count = 0;
  ASSERT_EQ(driver.GetDeviceCount(count), CARD_OK);
  EXPECT_EQ(count, 2);
  std::array<CardDeviceEntry, 4> list{};
  uint16_t listed = 0;
  ASSERT_EQ(driver.GetDeviceList(list, 4, listed), CARD_OK);
  ASSERT_EQ(listed, 2);
  EXPECT_EQ(list[0].deviceNumber, 0u);
  EXPECT_STREQ(list[0].deviceName.data(), "Advantech PCI-1733 (comedi0)");
  EXPECT_EQ(list[1].deviceNumber, 2u);
  EXPECT_STREQ(list[1].deviceName.data(), "Advantech PCI-1734 (comedi2)");
  EXPECT_FALSE(fake.devices["/dev/comedi0"].open);  // listing leaves nothing open
  // A board name without an entry of its own comes back unchanged.
  EXPECT_EQ(ComediCardDriver::CardName("pci1730u"), "pci1730u");
}

TEST_F(ComediCardTest, PortsAreEightChannelGroupsOfTheDioSubdevices) {
  CardHandle in = 0, out = 0;
  ASSERT_EQ(driver.Open(0, in), CARD_OK);
  ASSERT_EQ(driver.Open(2, out), CARD_OK);
  EXPECT_NE(in, out);
  fake.devices["/dev/comedi0"].lines = 0x20A50000;
  uint16_t value = 0;
  ASSERT_EQ(driver.ReadPortByte(in, 2, value), CARD_OK);
  EXPECT_EQ(value, 0xA5);
  ASSERT_EQ(driver.ReadPortByte(in, 3, value), CARD_OK);
  EXPECT_EQ(value, 0x20);

  ASSERT_EQ(driver.WritePortByte(out, 1, kCardWriteAllBits, 0x3C), CARD_OK);
  EXPECT_EQ(fake.lastWriteMask, 0xFFu);
  EXPECT_EQ(fake.lastBase, 8u);
  EXPECT_EQ(fake.devices["/dev/comedi2"].lines, 0x3C00u);
  ASSERT_EQ(driver.GetCurrentOutputByte(out, 1, value), CARD_OK);
  EXPECT_EQ(value, 0x3C);
  EXPECT_EQ(fake.devices["/dev/comedi2"].lines, 0x3C00u);  // the read-back wrote nothing

  ASSERT_EQ(driver.Close(out), CARD_OK);
  // Close takes the handle by reference and zeroes it; 0 is also what a failed Open leaves behind.
  EXPECT_EQ(out, 0u);
  EXPECT_FALSE(fake.devices["/dev/comedi2"].open);
}

TEST_F(ComediCardTest, FailuresCarryComedisErrorText) {
  std::array<char, kCardErrorTextChars> text{};
  CardHandle handle = 0;
  const CardResult missing = driver.Open(7, handle);
  EXPECT_NE(missing, CARD_OK);
  EXPECT_EQ(handle, 0u);
  driver.GetErrorMessage(missing, text);
  EXPECT_STREQ(text.data(), "No such device");

  ASSERT_EQ(driver.Open(0, handle), CARD_OK);
  fake.failIo = true;
  uint16_t value = 0;
  const CardResult io = driver.ReadPortByte(handle, 0, value);
  driver.GetErrorMessage(io, text);
  EXPECT_STREQ(text.data(), "Input/output error");
  // Wrong direction, wrong port, unknown handle: refused by the backend.
  fake.failIo = false;
  // comedi0 has inputs only, so there is no output subdevice to write to.
  EXPECT_EQ(driver.WritePortByte(handle, 0, 0xFFFF, 1), ComediCardDriver::kNoSuchCard);
  // 32 lines make ports 0 to 3; port 4 is the first one past the end.
  EXPECT_EQ(driver.ReadPortByte(handle, 4, value), ComediCardDriver::kNoSuchCard);
  EXPECT_EQ(driver.ReadPortByte(99, 0, value), ComediCardDriver::kNoSuchCard);
  fake.devices["/dev/comedi5"] = {"ni_pcimio", -1, -1, 0, false};
  EXPECT_EQ(driver.Open(5, handle), ComediCardDriver::kNoDioSubdevice);
  // The path exists, so the device does get opened; Open has to close it again once it finds
  // neither direction.
  EXPECT_FALSE(fake.devices["/dev/comedi5"].open);
}

TEST(SimCardBank, OutputsEchoAndInputsAreSetByTheTwin) {
  SimCardBank bank;
  CardHandle in = 0, out = 0;
  ASSERT_EQ(bank.Open(0, in), CARD_OK);
  ASSERT_EQ(bank.Open(1, out), CARD_OK);
  uint32_t seen = 0;
  bank.SetOutputHook([&](uint32_t outputs) { seen = outputs; });
  // Value 0xFF under mask 0x0F leaves 0x0F, and port 3 shifts it up by 24 bits. The hook receives
  // the complete output word, not just the byte written.
  ASSERT_EQ(bank.WritePortByte(out, 3, 0x0F, 0xFF), CARD_OK);  // only the masked bits
  EXPECT_EQ(bank.Outputs(), 0x0F000000u);
  EXPECT_EQ(seen, 0x0F000000u);
  // The two arguments share only the bits 0x00340000, so port 2 reads 0x34.
  bank.SetInputs(0x00FF0000, 0x12345678);
  uint16_t value = 0;
  ASSERT_EQ(bank.ReadPortByte(in, 2, value), CARD_OK);
  EXPECT_EQ(value, 0x34);
  EXPECT_EQ(bank.ReadPortByte(out, 2, value), SimCardBank::kNotOpen);  // not an input card
}

TEST(CardFactory, PicksTheBackendBySetting) {
  // The process id in the folder name keeps test runs going on at the same time apart.
  const auto dir =
      std::filesystem::temp_directory_path() / ("taviro-cards-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Profile profile(dir / "Taviro.ini");
  // No CARDS entry has been written yet, so this checks the default backend.
  EXPECT_NE(dynamic_cast<ComediCardDriver*>(CreateCardDriver(profile).get()), nullptr);
  ASSERT_TRUE(profile.WriteString("HARDWARE", "CARDS", "Sim"));
  // Gives the output card the number the input card has in the bank test above, which leaves a
  // single device to count.
  ASSERT_TRUE(profile.WriteString("HARDWARE", "SIM_OUTPUT_CARD", "0"));
  auto driver = CreateCardDriver(profile);
  ASSERT_NE(dynamic_cast<SimCardBank*>(driver.get()), nullptr);
  uint16_t count = 0;
  driver->GetDeviceCount(count);
  EXPECT_EQ(count, 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace taviro
