// SPDX-License-Identifier: BSD-2-Clause-Patent
// Finding capsule HOBs and checking a capsule's sizes, in 64 bits so that no
// sum can wrap into a small value.
#include "CapsuleBounds.h"

#include "AddressRange.h"
#include "HobLib.h"
#include "MachineAccess.h"

EFI_HOB_UEFI_CAPSULE *NextCapsuleHob(EFI_HOB_GENERIC_HEADER *Start) {
  EFI_HOB_GENERIC_HEADER *Hob = GetNextHob(Start, EFI_HOB_TYPE_UEFI_CAPSULE);
  while (Hob != NULL && Hob->HobLength < sizeof(EFI_HOB_UEFI_CAPSULE)) {
    Hob = GetNextHob(HobAfter(Hob), EFI_HOB_TYPE_UEFI_CAPSULE);
  }
  return reinterpret_cast<EFI_HOB_UEFI_CAPSULE *>(Hob);
}

EFI_CAPSULE_HEADER *CapsuleOfHob(CONST EFI_HOB_UEFI_CAPSULE *Hob) {
  if (Hob->Length < sizeof(EFI_CAPSULE_HEADER) || !RangeWithin4G(Hob->BaseAddress, Hob->Length)) {
    return NULL;
  }
  return AddressToPointer<EFI_CAPSULE_HEADER>(static_cast<UINT32>(Hob->BaseAddress));
}

BOOLEAN CapsuleHoldsBody(CONST EFI_HOB_UEFI_CAPSULE *Hob, CONST EFI_CAPSULE_HEADER *Capsule, UINT32 BodyLength) {
  return Capsule->HeaderSize >= sizeof(EFI_CAPSULE_HEADER) && Capsule->CapsuleImageSize <= Hob->Length &&
         Capsule->CapsuleImageSize >= static_cast<UINT64>(Capsule->HeaderSize) + BodyLength;
}
