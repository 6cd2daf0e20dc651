// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform of a flash-update boot, as far as the module sees it before
// its own calls: the CMOS marker naming the capsule (as the OS-side update
// leaves it before the reset), the capsule HOB over the capsule that the
// runner loaded into RAM (as the PEI core's capsule support describes it),
// and another module's image-address HOB. Dispatched right before the
// module; registered for shadow, so that its second call, from memory,
// comes right before the module's own: that call stands the flash
// controller up and installs the FullFlashImage PPI, as the scenario says.
#include "Guids.h"
#include "MachineAccess.h"
#include "FlashControllerStandIn.h"
#include "TargetScenario.h"

namespace {

constexpr UINT16 CmosIndexPort = 0x70;
constexpr UINT16 CmosDataPort = 0x71;
constexpr UINT8 CmosMarkerAddress = 0x4B;  // four bytes of the address, then the flag
constexpr UINT8 CapsulePendingFlag = 0xDD;

// Kept by the PEI core after InstallPpi returns: constant data.
constexpr EFI_PEI_PPI_DESCRIPTOR FullFlashImagePpi = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&FullFlashImagePpiGuid), NULL};

VOID WriteCmos(UINT8 Index, UINT8 Value) {
  IoWrite8(CmosIndexPort, Index);
  IoWrite8(CmosDataPort, Value);
}

VOID WriteCapsuleMarker(UINT32 Address) {
  for (UINT8 I = 0; I < 4; I++) WriteCmos(static_cast<UINT8>(CmosMarkerAddress + I), static_cast<UINT8>(Address >> (8 * I)));
  WriteCmos(CmosMarkerAddress + 4, CapsulePendingFlag);
}

VOID DescribeCapsule(CONST EFI_PEI_SERVICES **Services, CONST TARGET_SCENARIO *Block) {
  EFI_HOB_UEFI_CAPSULE *Hob = static_cast<EFI_HOB_UEFI_CAPSULE *>(
      CreateHob(Services, EFI_HOB_TYPE_UEFI_CAPSULE, sizeof(EFI_HOB_UEFI_CAPSULE)));
  if (Hob == NULL) return;
  Hob->BaseAddress = Block->CapsuleAddress;
  Hob->Length = Block->CapsuleLength;
}

VOID CreateImageAddressHob(CONST EFI_PEI_SERVICES **Services, CONST TARGET_SCENARIO *Block) {
  UINT64 *Address = static_cast<UINT64 *>(CreateGuidHob(Services, &ImageAddressHobGuid, sizeof(UINT64)));
  if (Address != NULL) *Address = Block->ImageAddress;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ModuleEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **Services) {
  if (EFI_ERROR((*Services)->RegisterForShadow(FileHandle))) {
    CONST TARGET_SCENARIO *Block = Scenario();
    if (Block != NULL && (Block->Flags & SCENARIO_FULL_FLASH_IMAGE_PPI)) (*Services)->InstallPpi(Services, &FullFlashImagePpi);
    if (Block != NULL && (Block->Flags & SCENARIO_FLASH_CONTROLLER)) StandUpFlashController(Services, Block);
    SetMark(Services, MarkSetupSecondCall);
    return EFI_SUCCESS;
  }
  CONST TARGET_SCENARIO *Block = Scenario();
  if (Block == NULL) {
    DebugText("capsuleprep-target: no scenario block\n");
    EndRun();
  }
  CreateGuidHob(Services, &TargetMarksHobGuid, sizeof(TARGET_MARKS));
  if (Block->Flags & SCENARIO_CMOS_MARKER) WriteCapsuleMarker(Block->CmosMarker);
  if (Block->Flags & SCENARIO_CAPSULE_HOB) DescribeCapsule(Services, Block);
  if (Block->Flags & SCENARIO_IMAGE_ADDRESS_HOB) CreateImageAddressHob(Services, Block);
  SetMark(Services, MarkSetupFirstCall);
  return EFI_SUCCESS;
}
