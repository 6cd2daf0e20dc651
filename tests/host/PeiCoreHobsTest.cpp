// SPDX-License-Identifier: BSD-2-Clause-Patent
// The stand-in core's HOB list as a PEIM sees it through the services
// table: the PHIT HOB, CreateHob's rounding and limits, the boot mode.
#include "fixtures/MachineTest.h"

namespace {

class PeiCoreHobs : public MachineTest {
 protected:
  CONST EFI_PEI_SERVICES **S = M.Core.ServicesPointer();

  uint32_t EndHob() { return static_cast<uint32_t>(M.Core.Phit().EfiEndOfHobList); }
  EFI_STATUS CreateHob(uint16_t Length, VOID **Hob) { return (*S)->CreateHob(S, 0x0004, Length, Hob); }
  void ExpectEndHobAt(uint32_t Address) {
    EXPECT_EQ(EndHob(), Address);
    EXPECT_EQ(At<EFI_HOB_GENERIC_HEADER>(Address)->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
    EXPECT_EQ(At<EFI_HOB_GENERIC_HEADER>(Address)->HobLength, sizeof(EFI_HOB_GENERIC_HEADER));
  }
};

TEST_F(PeiCoreHobs, Phit_DescribesTemporaryRamThenPermanentMemory) {
  const host::PeiCoreConfig &C = M.Core.Config();
  const EFI_HOB_HANDOFF_INFO_TABLE &Phit = *At<EFI_HOB_HANDOFF_INFO_TABLE>(C.HobAreaBase);
  EXPECT_EQ(&Phit, &M.Core.Phit());
  EXPECT_EQ(Phit.Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(Phit.Header.HobLength, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  EXPECT_EQ(Phit.Version, EFI_HOB_HANDOFF_TABLE_VERSION);
  EXPECT_EQ(Phit.BootMode, C.BootMode);
  EXPECT_EQ(Phit.EfiMemoryBottom, C.TemporaryRamBase);
  EXPECT_EQ(Phit.EfiMemoryTop, C.TemporaryRamBase + C.TemporaryRamSize);
  EXPECT_EQ(Phit.EfiFreeMemoryBottom, Phit.EfiFreeMemoryTop) << "nothing is free before memory";
  ExpectEndHobAt(C.HobAreaBase + sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  EXPECT_EQ(M.Core.Hobs(), std::vector<uint32_t>{C.HobAreaBase});

  M.Core.InstallMemory();
  EXPECT_EQ(Phit.EfiMemoryBottom, C.MemoryBase);
  EXPECT_EQ(Phit.EfiMemoryTop, C.MemoryTop);
  EXPECT_EQ(Phit.EfiFreeMemoryBottom, C.MemoryBase);
  EXPECT_EQ(Phit.EfiFreeMemoryTop, C.MemoryTop);
  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ((*S)->AllocatePages(S, EfiBootServicesData, 2, &Pages), EFI_SUCCESS);
  EXPECT_EQ(Phit.EfiFreeMemoryTop, Pages) << "the free top moves down with each allocation";
  EXPECT_EQ(Phit.EfiFreeMemoryBottom, C.MemoryBase);
}

TEST_F(PeiCoreHobs, GetHobList_GivesThePhit) {
  VOID *List = nullptr;
  EXPECT_EQ((*S)->GetHobList(S, &List), EFI_SUCCESS);
  EXPECT_EQ(List, &M.Core.Phit());
}

TEST_F(PeiCoreHobs, CreateHob_RoundsLengthsUpToEightAndMovesTheEndHob) {
  // Below 8 the header alone fills the HOB, as a PI core writes it.
  for (uint16_t Length : {1, 7, 8, 9, 15, 16, 17, 40, 0xFFF0, 0xFFF8}) {
    uint32_t Expected = EndHob();
    VOID *Hob = nullptr;
    ASSERT_EQ(CreateHob(Length, &Hob), EFI_SUCCESS) << Length;
    uint16_t Rounded = static_cast<uint16_t>((Length + 7) & ~7);
    ASSERT_EQ(Hob, At<VOID>(Expected)) << Length;
    const auto &Header = *static_cast<EFI_HOB_GENERIC_HEADER *>(Hob);
    EXPECT_EQ(Header.HobType, 0x0004);
    EXPECT_EQ(Header.HobLength, Rounded) << Length;
    EXPECT_EQ(Header.Reserved, 0u);
    ExpectEndHobAt(Expected + Rounded);
    EXPECT_EQ(M.Core.Hobs().back(), Expected);
  }
}

TEST_F(PeiCoreHobs, CreateHob_RefusesLengthsItCannotRepresent) {
  // From 0xFFF9 up, rounding to 8 would wrap HobLength.
  for (uint16_t Length : {0xFFF9, 0xFFFF}) {
    uint32_t End = EndHob();
    VOID *Hob = nullptr;
    EXPECT_EQ(CreateHob(Length, &Hob), EFI_OUT_OF_RESOURCES) << Length;
    EXPECT_EQ(Hob, nullptr);
    ExpectEndHobAt(End);
  }
  EXPECT_EQ(M.Core.Hobs().size(), 1u);
  // Length 0 would give a HOB of length 0 on a PI core, and every later
  // walk of the list would stop at it.
  VOID *Hob = nullptr;
  EXPECT_DEATH(CreateHob(0, &Hob), "CreateHob of length 0");
}

TEST(PeiCoreHobArea, CreateHob_FailsWhenTheHobAndTheEndHobDoNotFit) {
  host::MachineConfig Config;
  Config.Core.HobAreaSize = 0x1000;
  host::Machine M(Config);
  CONST EFI_PEI_SERVICES **S = M.Core.ServicesPointer();
  const uint32_t AreaEnd = Config.Core.HobAreaBase + Config.Core.HobAreaSize;
  const uint16_t Room = 0x1000 - sizeof(EFI_HOB_HANDOFF_INFO_TABLE) - sizeof(EFI_HOB_GENERIC_HEADER);
  VOID *Hob = nullptr;
  EXPECT_EQ((*S)->CreateHob(S, 0x0004, Room + 1, &Hob), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ((*S)->CreateHob(S, 0x0004, Room, &Hob), EFI_SUCCESS);
  EXPECT_EQ(M.Core.Phit().EfiEndOfHobList, AreaEnd - sizeof(EFI_HOB_GENERIC_HEADER));
  EXPECT_EQ((*S)->CreateHob(S, 0x0004, 8, &Hob), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(M.Core.Hobs().size(), 2u);
  // The area ends against an inaccessible page.
  EXPECT_DEATH((void)*reinterpret_cast<volatile uint8_t *>(M.Memory.Pointer(AreaEnd)), "");
}

TEST_F(PeiCoreHobs, BootMode_IsKeptInThePhit) {
  EFI_BOOT_MODE Mode = 0xFF;
  EXPECT_EQ((*S)->GetBootMode(S, &Mode), EFI_SUCCESS);
  EXPECT_EQ(Mode, BOOT_WITH_FULL_CONFIGURATION);
  EXPECT_EQ((*S)->SetBootMode(S, BOOT_ON_FLASH_UPDATE), EFI_SUCCESS);
  EXPECT_EQ(M.Core.Phit().BootMode, BOOT_ON_FLASH_UPDATE);
  EXPECT_EQ((*S)->GetBootMode(S, &Mode), EFI_SUCCESS);
  EXPECT_EQ(Mode, BOOT_ON_FLASH_UPDATE);
}

TEST_F(PeiCoreHobs, HostHobs_AreListedInOrderWithTheirData) {
  const EFI_GUID Name = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  uint32_t Capsule = M.Core.AddCapsuleHob(0x20000000, 0x1234);
  uint32_t First = M.Core.AddGuidHob(Name, std::vector<uint8_t>{1, 2, 3});
  uint32_t Allocation = M.Core.AddMemoryAllocationHob(0x7A000000, 0x2000, EfiBootServicesData);
  uint32_t Second = M.Core.AddGuidHob(Name, std::vector<uint8_t>(16, 7));
  EXPECT_EQ(M.Core.Hobs(), (std::vector<uint32_t>{M.Core.HobListAddress(), Capsule, First, Allocation, Second}));
  EXPECT_EQ(At<EFI_HOB_GENERIC_HEADER>(First)->HobLength, 32) << "24 + 3 rounded up to 8";
  EXPECT_EQ(At<EFI_HOB_UEFI_CAPSULE>(Capsule)->Length, 0x1234u);
  EXPECT_EQ(At<EFI_HOB_MEMORY_ALLOCATION>(Allocation)->AllocDescriptor.MemoryBaseAddress, 0x7A000000u);
  std::vector<std::span<uint8_t>> Data = M.Core.GuidHobData(Name);
  ASSERT_EQ(Data.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(Data[0].begin(), Data[0].begin() + 3), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(Data[0].size(), 8u);
  EXPECT_EQ(Data[1].size(), 16u);
  EXPECT_EQ(M.Core.CallCount(host::Service::CreateHob), 0u) << "host HOBs are not module calls";
}

// Found by the boot fuzzer: a HOB of an odd HobLength puts the next header
// at an unaligned address, which the walk reads as bytes (under UBSan a
// reference to it was an alignment fault).
TEST_F(PeiCoreHobs, HostHobs_WalkPastAnOddLengthToAnUnalignedHeader) {
  const EFI_GUID Name = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  uint32_t Odd = M.Core.AppendHob(0x8000, 10);
  M.Core.AddGuidHob(Name, std::vector<uint8_t>{1});
  EXPECT_EQ(M.Core.Hobs(), (std::vector<uint32_t>{M.Core.HobListAddress(), Odd, Odd + 10}))
      << "the walk steps 10 bytes and stops at the zero length it finds there";
  EXPECT_TRUE(M.Core.GuidHobData(Name).empty());
}

}  // namespace
