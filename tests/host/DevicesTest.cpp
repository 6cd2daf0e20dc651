// SPDX-License-Identifier: BSD-2-Clause-Patent
// The device models behind the seam: CMOS's two banks and NMI bit, the SPI
// controller's configuration space and its register window gated by memory
// space enable, the access log, and faults on ports and registers that no
// device claims.
#include <gmock/gmock.h>

#include "MachineAccess.h"
#include "fixtures/MachineTest.h"

namespace {

using host::IoRead;
using host::IoWrite;
using host::MmioRead;
using host::MmioWrite;
using ::testing::ElementsAre;

constexpr uint32_t kConfig = 0xE006A000;

class Devices : public MachineTest {};

TEST_F(Devices, Cmos_BanksAreSeparateAndTheIndexKeepsTheNmiBit) {
  IoWrite8(0x70, 0x90);  // NMI disabled, lower index 0x10
  IoWrite8(0x71, 0xAB);
  IoWrite8(0x72, 0x10);  // upper index 0x90
  IoWrite8(0x73, 0xCD);
  EXPECT_EQ(M.CmosRam.Byte(0x10), 0xAB);
  EXPECT_EQ(M.CmosRam.Byte(0x90), 0xCD);
  EXPECT_TRUE(M.CmosRam.NmiDisabled());
  EXPECT_EQ(IoRead8(0x70), 0x90) << "the index register as written, NMI bit included";
  IoWrite8(0x72, 0x90);  // bit 7 of the upper index changes nothing
  EXPECT_EQ(IoRead8(0x73), 0xCD);
  IoWrite8(0x70, 0x10);
  EXPECT_FALSE(M.CmosRam.NmiDisabled());
  EXPECT_EQ(IoRead8(0x71), 0xAB);
  EXPECT_THAT(M.Log(), ElementsAre(IoWrite(0x70, 0x90), IoWrite(0x71, 0xAB), IoWrite(0x72, 0x10),
                                   IoWrite(0x73, 0xCD), IoRead(0x70, 0x90), IoWrite(0x72, 0x90), IoRead(0x73, 0xCD),
                                   IoWrite(0x70, 0x10), IoRead(0x71, 0xAB)));
}

TEST_F(Devices, Cmos_CapsuleMarkerIsLittleEndianBeforeTheFlag) {
  M.CmosRam.SetCapsuleMarker(0x12345678, 0xDD);
  const uint8_t Expected[] = {0x78, 0x56, 0x34, 0x12, 0xDD};
  for (uint8_t I = 0; I < 5; I++) {
    EXPECT_EQ(M.CmosRam.Byte(0x4B + I), Expected[I]) << int(I);
  }
  EXPECT_TRUE(M.Log().empty()) << "host-side settings are not logged";
}

TEST_F(Devices, Spi_ConfigSpaceServesCommandStatusAndBar0AtAnyWidth) {
  M.Spi.Command = 0x0006;
  M.Spi.Status = 0x0210;
  M.Spi.Bar0 = 0xFED01000;
  EXPECT_EQ(MmioRead32(kConfig + 0x04), 0x02100006u);
  EXPECT_EQ(MmioRead16(kConfig + 0x06), 0x0210);
  EXPECT_EQ(MmioRead32(kConfig + 0x10), 0xFED01000u);
  EXPECT_EQ(MmioRead32(kConfig + 0x00), 0u);
  MmioWrite32(kConfig + 0x04, 0x00300002);
  EXPECT_EQ(M.Spi.Command, 0x0002);
  EXPECT_EQ(M.Spi.Status, 0x0210) << "status bits other than the error bits are read-only";
  MmioWrite16(kConfig + 0x04, 0x0007);
  EXPECT_EQ(M.Spi.Command, 0x0007);
  EXPECT_EQ(M.Spi.Status, 0x0210) << "a 16-bit write leaves the status alone";
  MmioWrite32(kConfig + 0x10, 0xFE020000);
  EXPECT_EQ(M.Spi.Bar0, 0xFE020000u);
  MmioWrite32(kConfig + 0x40, 0xFFFFFFFF);
  EXPECT_EQ(MmioRead32(kConfig + 0x40), 0u) << "other registers ignore writes";
  EXPECT_THAT(M.Log(), ElementsAre(MmioRead(kConfig + 0x04, 4, 0x02100006), MmioRead(kConfig + 0x06, 2, 0x0210),
                                   MmioRead(kConfig + 0x10, 4, 0xFED01000), MmioRead(kConfig, 4, 0),
                                   MmioWrite(kConfig + 0x04, 4, 0x00300002), MmioWrite(kConfig + 0x04, 2, 0x0007),
                                   MmioWrite(kConfig + 0x10, 4, 0xFE020000), MmioWrite(kConfig + 0x40, 4, 0xFFFFFFFF),
                                   MmioRead(kConfig + 0x40, 4, 0)));
}

TEST_F(Devices, Spi_CommandKeepsItsImplementedBitsAndStatusErrorBitsClearOnOne) {
  struct Case {
    uint32_t Address;
    uint8_t Width;
    uint32_t Value;
    uint16_t Command;  // after the write
    uint16_t Status;
  };
  // Before each write: command 0x0006, status 0xF910 (every error bit
  // latched, and the capabilities bit).
  for (const Case &C : {
           Case{kConfig + 0x04, 4, 0xF910FFFF, 0x0507, 0x0010},  // the dword written back clears them all
           Case{kConfig + 0x04, 4, 0x20000006, 0x0006, 0xD910},  // one bit, received master abort
           Case{kConfig + 0x04, 4, 0x06EF0000, 0x0000, 0xF910},  // zeros and read-only bits change nothing
           Case{kConfig + 0x04, 2, 0xFFFF0002, 0x0002, 0xF910},  // a 16-bit write leaves the status alone
           Case{kConfig + 0x06, 2, 0x00008000, 0x0006, 0x7910},  // the status alone
           Case{kConfig + 0x07, 1, 0x00000040, 0x0006, 0xB910},  // its high byte alone
           Case{kConfig + 0x05, 1, 0x000000FF, 0x0506, 0xF910},  // the command's high byte
       }) {
    M.Spi.Command = 0x0006;
    M.Spi.Status = 0xF910;
    M.MmioWrite(C.Address, C.Width, C.Value);
    EXPECT_EQ(M.Spi.Command, C.Command) << std::hex << C.Address << " " << C.Value;
    EXPECT_EQ(M.Spi.Status, C.Status) << std::hex << C.Address << " " << C.Value;
  }
}

TEST_F(Devices, Spi_RegisterWindowAnswersOnlyWithMemorySpaceEnabled) {
  M.Spi.Bar0 = 0xFED01004;  // low bits are not part of the address
  M.Spi.BiosRegion = 0x0FFF0001;
  uint32_t Region = 0xFED01000 + 0x58;
  M.Spi.Command = 0x0005;  // everything but memory space
  EXPECT_EQ(MmioRead32(Region), 0xFFFFFFFFu);
  EXPECT_EQ(MmioRead16(Region), 0xFFFF);
  M.Spi.Command = 0x0002;
  EXPECT_EQ(MmioRead32(Region), 0x0FFF0001u);
  EXPECT_EQ(MmioRead16(Region + 2), 0x0FFF);
  EXPECT_EQ(MmioRead32(Region + 4), 0u);
  MmioWrite32(Region, 0);
  EXPECT_EQ(M.Spi.BiosRegion, 0x0FFF0001u) << "the region register is read-only";
  EXPECT_EQ(M.Log().front(), MmioRead(Region, 4, 0xFFFFFFFF));
}

TEST_F(Devices, StrayAccess_AbortsNamingTheAddress) {
  M.Spi.Bar0 = 0xFED01000;
  EXPECT_DEATH(IoRead8(0x80), "stray I/O port access 0x80");
  EXPECT_DEATH(IoWrite8(0x6F, 0), "stray I/O port access 0x6F");
  EXPECT_DEATH(MmioRead32(0xE006B000), "stray MMIO access at 0xE006B000");
  EXPECT_DEATH(MmioRead16(0xE006AFFF), "stray MMIO access at 0xE006AFFF") << "runs off the end";
  EXPECT_DEATH(MmioWrite32(0xFED02000, 0), "stray MMIO access at 0xFED02000");
  EXPECT_DEATH(MmioRead32(0x00100000), "stray MMIO access at 0x00100000") << "RAM is no register";
  M.Spi.Bar0 = 0;
  EXPECT_DEATH(MmioRead32(0x00000058), "stray MMIO access") << "no window without BAR0";
}

TEST(BusAccess, Describe_ShowsWidthAndHexValues) {
  EXPECT_EQ(host::Describe(IoRead(0x70, 0x80)), "io read8 0x70 = 0x80");
  EXPECT_EQ(host::Describe(MmioWrite(0xE006A004, 2, 0x2)), "mmio write16 0xE006A004 = 0x0002");
  EXPECT_EQ(host::Describe(MmioRead(0xFED01058, 4, 0x0FFF0001)), "mmio read32 0xFED01058 = 0x0FFF0001");
}

}  // namespace
