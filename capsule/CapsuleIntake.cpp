// SPDX-License-Identifier: BSD-2-Clause-Patent
// Capsule intake: the first capsule HOB, its sizes recorded, the build's
// checks, then the layout capsule accepted in place or the relocation
// callback registered for any other.
#include "CapsuleIntake.h"

#include "BiosRegion.h"
#include "CapsuleBounds.h"
#include "CapsuleRelocation.h"
#include "ComponentTable.h"
#include "FlashDescriptor.h"
#include "GuidCompare.h"
#include "Guids.h"
#include "HobLib.h"
#include "MachineAccess.h"
#include "PeiServicesLib.h"

namespace {

EFI_STATUS RunChecks(CONST CAPSULE_CHECK_HOOK *Checks, CONST EFI_CAPSULE_HEADER *Capsule) {
  for (CONST CAPSULE_CHECK_HOOK *Check = Checks; *Check != NULL; Check++) {
    EFI_STATUS Status = (*Check)(Capsule);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Accepts a layout capsule in place: its header's size no longer counts the
// flash image at the end of its body, the record points at that image, and
// the image's component table is built.
EFI_STATUS AcceptLayoutCapsule(UPDATE_STATE *State, CONST EFI_HOB_UEFI_CAPSULE *Hob, EFI_CAPSULE_HEADER *Capsule) {
  if (!CapsuleHoldsBody(Hob, Capsule, COMBINED_BODY_SIZE)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 CapsuleAddress = PointerToAddress(Capsule);
  Capsule->CapsuleImageSize -= FLASH_IMAGE_SIZE;
  State->ImageBase = CapsuleAddress + LAYOUT_IMAGE_SIZE;
  UINT32 Image = CapsuleAddress + Capsule->HeaderSize + LAYOUT_IMAGE_SIZE;
  BOOLEAN FixedLayout = HasFlashDescriptor(Image) ? FALSE : TRUE;
  UINT32 ImageBase = FixedLayout ? Image : Image + GetBiosRegionBase();
  COMPONENT_TABLE *Table = NULL;
  return BuildComponentTable(Image, ImageBase, FixedLayout, &Table);
}

}  // namespace

EFI_STATUS ProcessCapsuleHobWithChecks(UPDATE_STATE *State, CONST CAPSULE_CHECK_HOOK *Checks) {
  EFI_HOB_UEFI_CAPSULE *Hob = NextCapsuleHob(GetHobListHead());
  if (Hob == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_CAPSULE_HEADER *Capsule = CapsuleOfHob(Hob);
  if (Capsule == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  State->CapsuleImageSize = Capsule->CapsuleImageSize;
  State->HeaderSize = Capsule->HeaderSize;
  EFI_STATUS Status = RunChecks(Checks, Capsule);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (GuidEquals(&Capsule->CapsuleGuid, &LayoutCapsuleGuid)) {
    return AcceptLayoutCapsule(State, Hob, Capsule);
  }
  RegisterNotifyCallback(&RelocationTriggerPpiGuid, RelocateCapsuleNotify);
  return EFI_SUCCESS;
}

EFI_STATUS ProcessCapsuleHob(UPDATE_STATE *State) { return ProcessCapsuleHobWithChecks(State, CapsuleCheckHooks); }
