// SPDX-License-Identifier: BSD-2-Clause-Patent
// CMOS reads and the capsule marker, checked against the recorded port
// accesses of the CMOS model.
#include <gmock/gmock.h>

#include "CmosMarker.h"
#include "fixtures/MachineTest.h"

namespace {

using host::IoRead;
using host::IoWrite;
using ::testing::ElementsAreArray;

class CmosMarkerTest : public MachineTest {};

TEST_F(CmosMarkerTest, ReadCmos8_CarriesTheNmiBitAndPicksTheBank) {
  struct Case {
    bool NmiDisabled;
    uint8_t Index;
    uint16_t IndexPort;
    uint8_t IndexWritten;
    uint16_t DataPort;
  };
  for (const Case &C : {Case{true, 0x4F, 0x70, 0xCF, 0x71}, Case{false, 0x4F, 0x70, 0x4F, 0x71},
                        Case{true, 0x90, 0x72, 0x90, 0x73}, Case{false, 0x90, 0x72, 0x90, 0x73},
                        Case{false, 0x7F, 0x70, 0x7F, 0x71}, Case{true, 0x80, 0x72, 0x80, 0x73}}) {
    M.CmosRam.SetNmiDisabled(C.NmiDisabled);
    M.CmosRam.Byte(C.Index) = 0x5A;
    M.ClearLog();
    EXPECT_EQ(ReadCmos8(C.Index), 0x5A);
    uint8_t IndexRegister = M.CmosRam.NmiDisabled() ? 0x80 : 0x00;
    EXPECT_THAT(M.Log(), ElementsAreArray({IoRead(0x70, IndexRegister), IoWrite(C.IndexPort, C.IndexWritten),
                                           IoRead(C.DataPort, 0x5A)}))
        << "index 0x" << std::hex << int(C.Index);
    EXPECT_EQ(M.CmosRam.NmiDisabled(), C.NmiDisabled);
  }
}

TEST_F(CmosMarkerTest, ReadCmosCapsuleAddress_IsLittleEndianReadLowByteFirst) {
  M.CmosRam.SetCapsuleMarker(0x12345678, 0xDD);
  EXPECT_EQ(ReadCmosCapsuleAddress(), 0x12345678u);
  EXPECT_THAT(M.Log(), ElementsAreArray({IoRead(0x70, 0x00), IoWrite(0x70, 0x4B), IoRead(0x71, 0x78),
                                         IoRead(0x70, 0x4B), IoWrite(0x70, 0x4C), IoRead(0x71, 0x56),
                                         IoRead(0x70, 0x4C), IoWrite(0x70, 0x4D), IoRead(0x71, 0x34),
                                         IoRead(0x70, 0x4D), IoWrite(0x70, 0x4E), IoRead(0x71, 0x12)}));
}

TEST_F(CmosMarkerTest, CapsuleMarkerPresent_ByAddressAndFlag) {
  struct Case {
    uint32_t Address;
    uint8_t Flag;
    bool Present;
    bool FlagRead;
  };
  for (const Case &C : {Case{0x00000000, 0xDD, false, false}, Case{0x7FFFFFFF, 0xDD, false, false},
                        Case{0xFFFFFFFF, 0xDD, true, true}, Case{0x7FFFFFFE, 0xDD, true, true},
                        Case{0x20000000, 0xDD, true, true}, Case{0x20000000, 0xDC, false, true}}) {
    M.CmosRam.SetCapsuleMarker(C.Address, C.Flag);
    M.ClearLog();
    EXPECT_EQ(CapsuleMarkerPresent(), C.Present) << std::hex << C.Address;
    std::vector<uint8_t> Indices;
    for (const host::BusAccess &Access : M.Log()) {
      EXPECT_NE(Access, IoWrite(0x71, Access.Value)) << "CMOS data written";
      if (Access == IoWrite(0x70, static_cast<uint8_t>(Access.Value))) {
        Indices.push_back(static_cast<uint8_t>(Access.Value));
      }
    }
    std::vector<uint8_t> Expected = {0x4B, 0x4C, 0x4D, 0x4E};
    if (C.FlagRead) {
      Expected.push_back(0x4F);
    }
    EXPECT_EQ(Indices, Expected) << std::hex << C.Address;
    EXPECT_EQ(M.Log().size(), 3 * Expected.size());
  }
}

}  // namespace
