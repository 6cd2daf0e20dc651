// SPDX-License-Identifier: BSD-2-Clause-Patent
// The services pointer, GUID HOB creation and the thin PPI, page and pool
// wrappers, against the host core's recorded service calls.
#include <cstring>

#include "Guids.h"
#include "HobLib.h"
#include "PeiServicesLib.h"
#include "fixtures/MachineTest.h"

namespace {

using host::Service;

class PeiServicesTest : public MachineTest {
 protected:
  const host::ServiceCall &LastCall(Service Which) {
    for (auto Call = M.Core.Calls().rbegin(); Call != M.Core.Calls().rend(); ++Call) {
      if (Call->Which == Which) {
        return *Call;
      }
    }
    ADD_FAILURE() << "no call of " << host::ServiceName(Which);
    static host::ServiceCall None{};
    return None;
  }
};

TEST_F(PeiServicesTest, GetPeiServices_ReadsTheCellBelowTheIdtBase) {
  EXPECT_EQ(GetPeiServices(), M.Core.ServicesPointer());
  EXPECT_EQ((*GetPeiServices())->Hdr.Signature, PEI_SERVICES_SIGNATURE);
}

TEST_F(PeiServicesTest, BuildGuidHob_AsksCreateHobForDataPlusHeader) {
  size_t HobsBefore = M.Core.Hobs().size();
  uint8_t *Data = static_cast<uint8_t *>(BuildGuidHob(&UpdateStateHobGuid, 16));
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(LastCall(Service::CreateHob).Arguments, (std::vector<uint64_t>{EFI_HOB_TYPE_GUID_EXTENSION, 40}));
  auto *Hob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Data - 24);
  EXPECT_EQ(M.Core.Hobs().back(), M.Memory.AddressOf(Hob));
  EXPECT_EQ(M.Core.Hobs().size(), HobsBefore + 1);
  EXPECT_EQ(Hob->Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(Hob->Header.HobLength, 40);
  EXPECT_EQ(Hob->Name, UpdateStateHobGuid);
  EXPECT_EQ(GetNextGuidHob(&UpdateStateHobGuid), Hob);
}

TEST_F(PeiServicesTest, BuildGuidHob_FailingCreateHobGivesNullAndNoHob) {
  size_t HobsBefore = M.Core.Hobs().size();
  M.Core.FailCall(Service::CreateHob, 1);
  EXPECT_EQ(BuildGuidHob(&UpdateStateHobGuid, 16), nullptr);
  EXPECT_EQ(M.Core.Hobs().size(), HobsBefore);
  EXPECT_EQ(GetNextGuidHob(&UpdateStateHobGuid), nullptr);
}

TEST_F(PeiServicesTest, BuildGuidHob_LengthsAtTheSixteenBitLimit) {
  struct Case {
    uint32_t DataLength;
    bool CreateHobCalled;
    bool Built;
  };
  // 65504 + 24 rounds to 65528; 65511 + 24 is 65535, whose rounding the
  // core refuses; above 65511 the length cannot be expressed at all.
  for (const Case &C : {Case{65504, true, true}, Case{65511, true, false}, Case{65512, false, false},
                        Case{0xFFFFFFE8, false, false}, Case{0xFFFFFFFF, false, false}}) {
    M.Core.ClearCalls();
    VOID *Data = BuildGuidHob(&UpdateStateHobGuid, C.DataLength);
    EXPECT_EQ(M.Core.CallCount(Service::CreateHob), C.CreateHobCalled ? 1u : 0u) << C.DataLength;
    EXPECT_EQ(Data != nullptr, C.Built) << C.DataLength;
  }
}

TEST_F(PeiServicesTest, LocateFirstPpi_AsksForInstanceZero) {
  int Interface = 0;
  M.Core.InstallPpi(FullFlashImagePpiGuid, &Interface);
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  VOID *Ppi = nullptr;
  EXPECT_EQ(LocateFirstPpi(&FullFlashImagePpiGuid, &Descriptor, &Ppi), EFI_SUCCESS);
  EXPECT_EQ(Ppi, &Interface);
  ASSERT_NE(Descriptor, nullptr);
  EXPECT_EQ(*Descriptor->Guid, FullFlashImagePpiGuid);
  const host::ServiceCall &Call = LastCall(Service::LocatePpi);
  EXPECT_EQ(Call.Guid, FullFlashImagePpiGuid);
  EXPECT_EQ(Call.Arguments.at(0), 0u);
}

TEST_F(PeiServicesTest, LocateFirstPpi_NotInstalledIsAnError) {
  VOID *Ppi = nullptr;
  EXPECT_EQ(LocateFirstPpi(&FullFlashImagePpiGuid, nullptr, &Ppi), EFI_NOT_FOUND);
  M.Core.InstallPpi(FullFlashImagePpiGuid);
  EXPECT_EQ(LocateFirstPpi(&FullFlashImagePpiGuid, nullptr, &Ppi), EFI_SUCCESS);
}

TEST_F(PeiServicesTest, AllocateRuntimePages_GivesRuntimeDataPagesBelow4G) {
  M.Core.InstallMemory();
  uint32_t Address = AllocateRuntimePages(3);
  ASSERT_NE(Address, 0u);
  EXPECT_EQ(Address % 0x1000, 0u);
  EXPECT_EQ(LastCall(Service::AllocatePages).Arguments, (std::vector<uint64_t>{EfiRuntimeServicesData, 3}));
  EXPECT_TRUE(M.Memory.IsRam(Address, 3 * 0x1000));
}

TEST_F(PeiServicesTest, AllocateRuntimePages_ZeroOrFailureGivesZero) {
  M.Core.InstallMemory();
  EXPECT_EQ(AllocateRuntimePages(0), 0u);
  EXPECT_EQ(M.Core.CallCount(Service::AllocatePages), 0u);
  M.Core.FailCall(Service::AllocatePages, 1);
  EXPECT_EQ(AllocateRuntimePages(1), 0u);
  EXPECT_EQ(M.Core.CallCount(Service::AllocatePages), 1u);
}

TEST_F(PeiServicesTest, AllocateNotifyDescriptor_TakesOneDescriptorOfPool) {
  EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor = AllocateNotifyDescriptor();
  ASSERT_NE(Descriptor, nullptr);
  EXPECT_EQ(LastCall(Service::AllocatePool).Arguments,
            (std::vector<uint64_t>{sizeof(EFI_PEI_NOTIFY_DESCRIPTOR)}));
  std::memset(Descriptor, 0xA5, sizeof(*Descriptor));  // all of it is usable
  M.Core.FailCall(Service::AllocatePool, 1);
  EXPECT_EQ(AllocateNotifyDescriptor(), nullptr);
}

}  // namespace
