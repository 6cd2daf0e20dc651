// SPDX-License-Identifier: BSD-2-Clause-Patent
// Finding capsule HOBs and checking a capsule's sizes, in 64 bits so that no
// sum can wrap into a small value.
#include "CapsuleBounds.h"

#include "MachineAccess.h"
#include "HobLib.h"

EFI_HOB_UEFI_CAPSULE *NextCapsuleHob(EFI_HOB_GENERIC_HEADER *Start) {
  EFI_HOB_GENERIC_HEADER *Hob = GetNextHob(Start, EFI_HOB_TYPE_UEFI_CAPSULE);
  while (Hob != NULL && Hob->HobLength < sizeof(EFI_HOB_UEFI_CAPSULE)) {
    Hob = GetNextHob(HobAfter(Hob), EFI_HOB_TYPE_UEFI_CAPSULE);
  }
  return reinterpret_cast<EFI_HOB_UEFI_CAPSULE *>(Hob);
}

namespace {

constexpr UINT64 AddressSpaceEnd = 0x100000000;  // 4 GB

// Whether BaseAddress + Length stays within 4 GB, compared before adding so
// that the sum cannot wrap.
BOOLEAN RangeBelow4G(CONST EFI_HOB_UEFI_CAPSULE *Hob) {
  return Hob->BaseAddress <= AddressSpaceEnd && Hob->Length <= AddressSpaceEnd - Hob->BaseAddress;
}

}  // namespace

EFI_CAPSULE_HEADER *CapsuleOfHob(CONST EFI_HOB_UEFI_CAPSULE *Hob) {
  if (Hob->Length < sizeof(EFI_CAPSULE_HEADER) || !RangeBelow4G(Hob)) {
    return NULL;
  }
  return AddressToPointer<EFI_CAPSULE_HEADER>(static_cast<UINT32>(Hob->BaseAddress));
}

BOOLEAN CapsuleHoldsBody(CONST EFI_HOB_UEFI_CAPSULE *Hob, CONST EFI_CAPSULE_HEADER *Capsule, UINT32 BodyLength) {
  return Capsule->HeaderSize >= sizeof(EFI_CAPSULE_HEADER) && Capsule->CapsuleImageSize <= Hob->Length &&
         Capsule->CapsuleImageSize >= static_cast<UINT64>(Capsule->HeaderSize) + BodyLength;
}
