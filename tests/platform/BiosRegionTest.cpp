// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BIOS region registers, checked against the recorded register accesses
// of the SPI controller model.
#include <gmock/gmock.h>

#include "BiosRegion.h"
#include "fixtures/MachineTest.h"

namespace {

using host::MmioRead;
using host::MmioWrite;
using ::testing::ElementsAreArray;

constexpr uint32_t Command = 0xE006A004;
constexpr uint32_t Bar0 = 0xE006A010;

class BiosRegionTest : public MachineTest {
 protected:
  // The accesses of one region read: BAR0, the command register saved,
  // memory space enabled, the region register, the command restored.
  std::vector<host::BusAccess> RegionRead(uint16_t CommandValue) {
    uint32_t Bar = M.Spi.Bar0 & 0xFFFFF000;
    return {MmioRead(Bar0, 4, M.Spi.Bar0),
            MmioRead(Command, 2, CommandValue),
            MmioRead(Command, 2, CommandValue),
            MmioWrite(Command, 2, CommandValue | 0x0002),
            MmioRead(Bar + 0x58, 4, M.Spi.BiosRegion),
            MmioWrite(Command, 2, CommandValue)};
  }
};

TEST_F(BiosRegionTest, Fields_DecodeBaseLimitAndOffset) {
  struct Case {
    uint32_t Register;
    uint32_t Base;
    uint32_t Limit;
    uint32_t Offset;
  };
  for (const Case &C : {
           Case{0x0FFF0001, 0x1000, 0xFFF000, 0x7FF800},
           Case{0x0FFF0000, 0x0000, 0xFFF000, 0x800000},
           Case{0x8FFF8001, 0x1000, 0xFFF000, 0x7FF800},    // bits 15 and 31 change nothing
           Case{0x0FFF7FFF, 0x0000, 0xFFF000, 0x800000},    // a base field of all ones reads as 0
           Case{0x7FFF0001, 0x1000, 0x000000, 0x000000},  // a limit field of all ones reads as 0
           Case{0x07FF0400, 0x400000, 0x7FF000, 0x200000},
           Case{0x00000100, 0x100000, 0x000000, 0x7FF80800},  // base above limit wraps in 32 bits
       }) {
    M.Spi.BiosRegion = C.Register;
    EXPECT_EQ(GetBiosRegionBase(), C.Base) << std::hex << C.Register;
    EXPECT_EQ(GetBiosRegionLimit(), C.Limit) << std::hex << C.Register;
    EXPECT_EQ(GetBootPartitionOffset(), C.Offset) << std::hex << C.Register;
  }
}

TEST_F(BiosRegionTest, GetBiosRegionBase_EnablesMemorySpaceForTheReadOnly) {
  M.Spi.Bar0 = 0xFED01004;
  M.Spi.BiosRegion = 0x0FFF0001;
  for (uint16_t CommandValue : {0x0000, 0x0006}) {
    M.Spi.Command = CommandValue;
    M.ClearLog();
    EXPECT_EQ(GetBiosRegionBase(), 0x1000u);
    EXPECT_THAT(M.Log(), ElementsAreArray(RegionRead(CommandValue))) << "command " << CommandValue;
    EXPECT_EQ(M.Spi.Command, CommandValue);
  }
}

TEST_F(BiosRegionTest, GetBiosRegionLimit_MakesTheSameAccesses) {
  M.Spi.Command = 0x0000;
  EXPECT_EQ(GetBiosRegionLimit(), 0xFFF000u);
  EXPECT_THAT(M.Log(), ElementsAreArray(RegionRead(0x0000)));
}

TEST_F(BiosRegionTest, GetBootPartitionOffset_BracketsBothReadsWithTheDwordSave) {
  M.Spi.Command = 0x0004;
  M.Spi.Status = 0x0010;
  M.Spi.BiosRegion = 0x0FFF0001;
  EXPECT_EQ(GetBootPartitionOffset(), 0x7FF800u);
  std::vector<host::BusAccess> Expected = {MmioRead(Command, 4, 0x00100004)};
  for (int Read = 0; Read < 2; Read++) {
    for (const host::BusAccess &Access : RegionRead(0x0004)) {
      Expected.push_back(Access);
    }
  }
  Expected.push_back(MmioWrite(Command, 4, 0x00100004));
  EXPECT_THAT(M.Log(), ElementsAreArray(Expected));
}

// The command and status dword written back as it was read: the command
// ends as it began, and the status error bits latched before the read are
// cleared by their own 1s, as on a PCI function.
TEST_F(BiosRegionTest, GetBootPartitionOffset_WriteBackClearsLatchedErrorBits) {
  struct Case {
    uint16_t Command, Status, StatusAfter;
  };
  for (const Case &C : {Case{0x0000, 0x0010, 0x0010}, Case{0x0006, 0x0010, 0x0010}, Case{0x0006, 0x2010, 0x0010},
                        Case{0x0000, 0xF910, 0x0010}}) {
    M.Spi.Command = C.Command;
    M.Spi.Status = C.Status;
    M.Spi.BiosRegion = 0x0FFF0001;
    EXPECT_EQ(GetBootPartitionOffset(), 0x7FF800u);
    EXPECT_EQ(M.Spi.Command, C.Command);
    EXPECT_EQ(M.Spi.Status, C.StatusAfter) << std::hex << C.Status;
  }
}

}  // namespace
