// SPDX-License-Identifier: BSD-2-Clause-Patent
// Regions that end at 4 GB or past it, at the entries that take them: the
// range check itself, pages a core hands out, and a flash image lying in
// the address space's last 16 MB or a byte higher. A region ending exactly
// at 4 GB is taken; one a byte longer would wrap to low memory and is not.
#include <gtest/gtest.h>

#include "AddressRange.h"
#include "ComponentTable.h"
#include "ImageBuilder.h"
#include "SampleImage.h"
#include "PartitionWalk.h"
#include "PeiServicesLib.h"
#include "fixtures/MachineTest.h"

namespace {

TEST(AddressRange, RangeWithin4G_AtAndPastTheTop) {
  struct Case {
    uint64_t Base;
    uint64_t Length;
    bool Within;
  };
  for (const Case &C : {Case{0, 0x100000000, true}, Case{0, 0x100000001, false}, Case{0xFF000000, 0x1000000, true},
                        Case{0xFF000001, 0x1000000, false}, Case{0xFFFFFFFF, 1, true}, Case{0xFFFFFFFF, 2, false},
                        Case{0x100000000, 0, true}, Case{0x100000001, 0, false},
                        Case{0x100000000, UINT64_MAX, false}, Case{UINT64_MAX, 1, false}}) {
    EXPECT_EQ(RangeWithin4G(C.Base, C.Length), C.Within ? TRUE : FALSE) << std::hex << C.Base << " " << C.Length;
  }
}

TEST(AddressRange, RangesMeet_SharedBytesOnly) {
  EXPECT_FALSE(RangesMeet(0x1000, 0x1000, 0x2000, 0x1000));
  EXPECT_TRUE(RangesMeet(0x1000, 0x1001, 0x2000, 0x1000));
  EXPECT_FALSE(RangesMeet(0x2000, 0x1000, 0x1000, 0x1000));
  EXPECT_TRUE(RangesMeet(0x2000, 0x1000, 0x1000, 0x1001));
  EXPECT_TRUE(RangesMeet(0xFF000000, 0x1000000, 0xFFFFF000, 0x1000));
}

class AddressRangeTest : public MachineTest {};

// Pages that end exactly at 4 GB are handed on; pages that would end above
// it have no 32-bit address that names them, and give 0.
TEST_F(AddressRangeTest, AllocateRuntimePages_PagesEndingAbove4GGiveZero) {
  M.Core.InstallMemory();
  struct Case {
    uint32_t HandedOut;
    uint32_t Pages;
    uint32_t Answer;
  };
  for (const Case &C : {Case{0xFFFFD000, 3, 0xFFFFD000}, Case{0xFFFFE000, 3, 0}, Case{0xFFFFF000, 1, 0xFFFFF000},
                        Case{0xFFFFF000, 2, 0}, Case{0x1000, 0xFFFFF, 0x1000}, Case{0x1000, 0x100000, 0}}) {
    M.Core.HandOutPagesAt(C.HandedOut);
    EXPECT_EQ(AllocateRuntimePages(C.Pages), C.Answer) << std::hex << C.HandedOut << " " << C.Pages;
  }
}

// The sample image in the address space's last 16 MB is walked as anywhere
// else; taken to start a byte higher, its 16 MB would wrap, and nothing of
// it is read.
TEST_F(AddressRangeTest, ComponentTable_ImageInTheLast16MB) {
  namespace ib = imagebuilder;
  const ib::SampleImage Sample = ib::DefaultSampleImage();
  const ib::BuiltImage Built = ib::BuildFlashImage(Sample.Description);
  constexpr uint32_t Top = 0xFF000000;
  M.Core.PlaceBuffer(Built.Bytes, Top);
  const uint32_t Base = Top + Built.Map.BootPartitions[0];
  EXPECT_GT(CountComponents(Top, Base), 0u);
  EXPECT_EQ(CountComponents(Top + 1, Base), 0u);
  COMPONENT_TABLE *Table = nullptr;
  M.Spi.BiosRegion = Sample.BiosRegionRegister;
  ASSERT_EQ(BuildComponentTable(Top, Base, FALSE, &Table), EFI_SUCCESS);
  UINT32 Address = 0;
  UINT32 Size = 0;
  EXPECT_EQ(FindIbb(Table, Top, &Address, &Size), EFI_SUCCESS);
  EXPECT_EQ(FindIbb(Table, Top + 1, &Address, &Size), EFI_NOT_FOUND);
}

}  // namespace
