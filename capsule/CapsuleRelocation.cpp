// SPDX-License-Identifier: BSD-2-Clause-Patent
// Relocating a flash-image capsule. The copy receives the capsule's header
// and whatever lies beyond the combined body; the conversion writes the
// body itself, straight into the copy, so no byte is copied twice. Only
// when the conversion fails does the rest of the capsule follow, so that
// the copy then holds the capsule as it came. The capsule HOB is re-pointed
// before the conversion runs and stays so whatever the conversion returns;
// it describes the capsule's CapsuleImageSize bytes grown by the layout
// image, which the copy's pages hold, whatever Length it gave before. The
// record then points at the incoming flash image at its old place.
#include "CapsuleRelocation.h"

#include "AddressRange.h"
#include "CapsuleBounds.h"
#include "ConvertFlashImage.h"
#include "GuidCompare.h"
#include "Guids.h"
#include "HobLib.h"
#include "MachineAccess.h"
#include "MemoryBytes.h"
#include "PeiServicesLib.h"
#include "UpdateState.h"

namespace {

// Above this the capsule cannot grow by the layout image within 32 bits.
constexpr UINT32 MaxCapsuleImageSize = 0xFF980000 - 1;

EFI_HOB_UEFI_CAPSULE *FindFlashImageCapsule() {
  for (EFI_HOB_UEFI_CAPSULE *Hob = NextCapsuleHob(GetHobListHead()); Hob != NULL;
       Hob = NextCapsuleHob(HobAfter(&Hob->Header))) {
    CONST EFI_CAPSULE_HEADER *Capsule = CapsuleOfHob(Hob);
    if (Capsule != NULL && GuidEquals(&Capsule->CapsuleGuid, &FlashImageCapsuleGuid)) {
      return Hob;
    }
  }
  return NULL;
}

// Copies the capsule's bytes from Offset up to End (not beyond its
// CapsuleImageSize) to the same offsets in the copy.
VOID CopyCapsuleBytes(UINT32 Copy, CONST EFI_CAPSULE_HEADER *Capsule, UINT64 Offset, UINT64 End) {
  UINT64 Last = End < Capsule->CapsuleImageSize ? End : Capsule->CapsuleImageSize;
  if (Offset < Last) {
    UINT32 From = PointerToAddress(Capsule) + static_cast<UINT32>(Offset);  // within the HOB's range below 4 GB
    CopyBytes(AddressToPointer<VOID>(Copy + static_cast<UINT32>(Offset)), AddressToPointer<CONST VOID>(From),
              static_cast<UINT32>(Last - Offset));
  }
}

// Whether the copy's Size + 0x680000 bytes at Copy, all that relocation
// writes and the HOB then describes, meet the capsule's Size bytes. Pages
// over the capsule are as good as none: a copy into them would overwrite
// the bytes it copies, and the incoming image the record names. A core
// hands such pages out where no allocation describes the capsule (one a
// loader placed). Both ranges end within 4 GB (the capsule's as its HOB's
// does, the copy's as AllocateRuntimePages answers only such pages); Size is
// below MaxCapsuleImageSize, so Size + 0x680000 does not wrap either.
BOOLEAN CopyMeetsCapsule(UINT32 Copy, UINT32 Capsule, UINT32 Size) {
  return RangesMeet(Copy, Size + LAYOUT_IMAGE_SIZE, Capsule, Size);
}

}  // namespace

UINT32 RelocationPageCount(UINT32 CapsuleImageSize) {
  UINT32 Pages = (CapsuleImageSize + LAYOUT_IMAGE_SIZE) >> 12;
  return (CapsuleImageSize & 0xFFF) != 0 ? Pages + 1 : Pages;
}

EFI_STATUS EFIAPI RelocateCapsuleNotify(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                        VOID *Ppi) {
  (VOID) PeiServices;
  (VOID) NotifyDescriptor;
  (VOID) Ppi;
  // The copy still carries the flash-image GUID: once the record names an
  // incoming image, a repeated trigger must not relocate the copy again.
  // Without the record that cannot be told, so nothing is relocated.
  UPDATE_STATE *State = GetUpdateState();
  if (State == NULL) {
    return EFI_NOT_FOUND;
  }
  if (State->ImageBase != 0) {
    return EFI_SUCCESS;
  }
  EFI_HOB_UEFI_CAPSULE *Hob = FindFlashImageCapsule();
  if (Hob == NULL) {
    return EFI_NOT_FOUND;
  }
  CONST EFI_CAPSULE_HEADER *Capsule = CapsuleOfHob(Hob);
  if (!CapsuleHoldsBody(Hob, Capsule, FLASH_IMAGE_SIZE) || Capsule->CapsuleImageSize > MaxCapsuleImageSize) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Size = Capsule->CapsuleImageSize;
  // The capsule lies at the low half of the HOB's BaseAddress (CapsuleOfHob).
  UINT32 CapsuleAddress = PointerToAddress(Capsule);
  UINT32 Copy = AllocateRuntimePages(RelocationPageCount(Size));
  if (Copy == 0 || CopyMeetsCapsule(Copy, CapsuleAddress, Size)) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT64 Body = Capsule->HeaderSize;
  UINT64 BodyEnd = Body + COMBINED_BODY_SIZE;
  CopyCapsuleBytes(Copy, Capsule, 0, Body);
  CopyCapsuleBytes(Copy, Capsule, BodyEnd, Size);
  Hob->Length = static_cast<UINT64>(Size) + LAYOUT_IMAGE_SIZE;
  Hob->BaseAddress = Copy;
  if (EFI_ERROR(ConvertFlashImage(Copy, CapsuleAddress + Capsule->HeaderSize))) {
    CopyCapsuleBytes(Copy, Capsule, Body, BodyEnd);
  }
  CONST EFI_CAPSULE_HEADER *Relocated = AddressToPointer<CONST EFI_CAPSULE_HEADER>(Copy);
  State->CapsuleImageSize = Relocated->CapsuleImageSize;
  State->HeaderSize = Relocated->HeaderSize;
  State->ImageBase = CapsuleAddress;
  return EFI_SUCCESS;
}
