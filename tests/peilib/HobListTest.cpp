// SPDX-License-Identifier: BSD-2-Clause-Patent
// The HOB walk and GUID HOB lookup over the host core's HOB list.
#include <cstring>
#include <vector>

#include "Guids.h"
#include "fixtures/MachineTest.h"
#include "HobLib.h"

namespace {

constexpr EFI_GUID OtherGuid = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};

class HobListTest : public MachineTest {
 protected:
  EFI_HOB_GENERIC_HEADER *Hob(uint32_t Address) { return At<EFI_HOB_GENERIC_HEADER>(Address); }
  EFI_HOB_GENERIC_HEADER *EndHob() { return Hob(static_cast<uint32_t>(M.Core.Phit().EfiEndOfHobList)); }
  uint32_t AddGuidHob(const EFI_GUID &Name, uint8_t Fill) {
    std::vector<uint8_t> Data(8, Fill);
    return M.Core.AddGuidHob(Name, Data);
  }
};

TEST_F(HobListTest, GetHobListHead_IsThePhit) {
  EXPECT_EQ(GetHobListHead(), Hob(M.Core.HobListAddress()));
  EXPECT_EQ(GetHobListHead()->HobType, EFI_HOB_TYPE_HANDOFF);
}

TEST_F(HobListTest, GetNextHob_ExaminesTheStartHobFirst) {
  uint32_t Capsule = M.Core.AddCapsuleHob(0x20000000, 0x1000);
  EXPECT_EQ(GetNextHob(Hob(Capsule), EFI_HOB_TYPE_UEFI_CAPSULE), Hob(Capsule));
}

TEST_F(HobListTest, GetNextHob_SkipsOtherTypesAndStopsAtTheFirstMatch) {
  AddGuidHob(OtherGuid, 1);
  M.Core.AddMemoryAllocationHob(0x30000000, 0x1000, EfiBootServicesData);
  uint32_t First = M.Core.AddCapsuleHob(0x20000000, 0x1000);
  M.Core.AddCapsuleHob(0x21000000, 0x1000);
  EXPECT_EQ(GetNextHob(GetHobListHead(), EFI_HOB_TYPE_UEFI_CAPSULE), Hob(First));
  EXPECT_EQ(GetNextHob(GetHobListHead(), EFI_HOB_TYPE_MEMORY_ALLOCATION)->HobLength,
            sizeof(EFI_HOB_MEMORY_ALLOCATION));
}

TEST_F(HobListTest, GetNextHob_EndHobYieldsNullForAnyType) {
  for (uint16_t Type : {EFI_HOB_TYPE_HANDOFF, EFI_HOB_TYPE_GUID_EXTENSION, EFI_HOB_TYPE_END_OF_HOB_LIST}) {
    EXPECT_EQ(GetNextHob(EndHob(), Type), nullptr) << "type " << Type;
  }
  EXPECT_EQ(GetNextHob(GetHobListHead(), EFI_HOB_TYPE_UEFI_CAPSULE), nullptr);
}

TEST(HobList, GetNextHob_MalformedHobEndsTheWalk) {
  // A HOB whose HobLength is below 8 cannot be stepped over: the walk ends
  // there instead of stalling on it or reading it as a match.
  // Nor one whose HobLength is not a multiple of 8 (found by the boot
  // fuzzer): the next header would be read unaligned, inside this HOB.
  for (uint16_t Length : {0, 4, 7, 9, 0x1C, 0x2F}) {
    host::Machine M;
    uint32_t Bad = M.Core.AppendHob(EFI_HOB_TYPE_UEFI_CAPSULE, Length);
    EXPECT_EQ(GetNextHob(GetHobListHead(), EFI_HOB_TYPE_UEFI_CAPSULE), nullptr) << "length " << Length;
    EXPECT_EQ(GetNextHob(reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(M.Memory.Pointer(Bad)), 0x0003), nullptr);
  }
}

TEST_F(HobListTest, GetNextHob_NullStartIsAnEmptyList) { EXPECT_EQ(GetNextHob(nullptr, EFI_HOB_TYPE_HANDOFF), nullptr); }

TEST_F(HobListTest, GetNextGuidHob_FindsTheFirstOfItsName) {
  M.Core.AddCapsuleHob(0x20000000, 0x1000);
  uint32_t Other = AddGuidHob(OtherGuid, 1);
  uint32_t First = AddGuidHob(UpdateStateHobGuid, 2);
  AddGuidHob(UpdateStateHobGuid, 3);
  EXPECT_EQ(GetNextGuidHob(&UpdateStateHobGuid), At<EFI_HOB_GUID_TYPE>(First));
  EXPECT_EQ(static_cast<uint8_t *>(GuidHobData(GetNextGuidHob(&UpdateStateHobGuid)))[0], 2);
  EXPECT_EQ(GuidHobDataLength(GetNextGuidHob(&UpdateStateHobGuid)), 8u);
  EXPECT_EQ(GetNextGuidHob(&OtherGuid), At<EFI_HOB_GUID_TYPE>(Other));
}

TEST_F(HobListTest, GetNextGuidHob_NoneOfThatName) {
  EXPECT_EQ(GetNextGuidHob(&UpdateStateHobGuid), nullptr);
  AddGuidHob(OtherGuid, 1);
  EXPECT_EQ(GetNextGuidHob(&UpdateStateHobGuid), nullptr);
}

TEST_F(HobListTest, GetNextGuidHob_PassesOverAGuidHobTooShortForItsName) {
  // A 16-byte GUID-extension HOB followed by a HOB whose header bytes equal
  // the second half of the name: reading a Name from the short HOB would
  // match.
  constexpr EFI_GUID Lure = {0xA1A2A3A4, 0xB1B2, 0xC1C2, {0x03, 0x00, 0x10, 0x00, 0, 0, 0, 0}};
  uint32_t Short = M.Core.AppendHob(EFI_HOB_TYPE_GUID_EXTENSION, 16);
  std::memcpy(M.Memory.Pointer(Short + 8), &Lure, 8);
  M.Core.AppendHob(0x0003, 16);
  EXPECT_EQ(GetNextGuidHob(&Lure), nullptr);
}

TEST_F(HobListTest, GetNextGuidHob_FailingGetHobListIsAnEmptyList) {
  AddGuidHob(UpdateStateHobGuid, 1);
  M.Core.FailCall(host::Service::GetHobList, 1);
  EXPECT_EQ(GetNextGuidHob(&UpdateStateHobGuid), nullptr);
  EXPECT_NE(GetNextGuidHob(&UpdateStateHobGuid), nullptr);
}

}  // namespace
