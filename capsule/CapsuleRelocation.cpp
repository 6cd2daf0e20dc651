// Relocating a flash-image capsule. The capsule HOB is re-pointed before the
// conversion runs and stays so whatever the conversion returns; the record
// then points at the incoming flash image at its old place.
#include "CapsuleRelocation.h"

#include "CapsuleBounds.h"
#include "ConvertFlashImage.h"
#include "GuidCompare.h"
#include "Guids.h"
#include "MachineAccess.h"
#include "MemoryBytes.h"
#include "PeiServices.h"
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
  UINT32 Copy = AllocateRuntimePages(RelocationPageCount(Size));
  if (Copy == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBytes(AddressToPointer<VOID>(Copy), Capsule, Size);
  Hob->Length += LAYOUT_IMAGE_SIZE;
  Hob->BaseAddress = Copy;
  UINT32 CapsuleAddress = PointerToAddress(Capsule);
  ConvertFlashImage(Copy, CapsuleAddress + Capsule->HeaderSize);
  CONST EFI_CAPSULE_HEADER *Relocated = AddressToPointer<CONST EFI_CAPSULE_HEADER>(Copy);
  State->CapsuleImageSize = Relocated->CapsuleImageSize;
  State->HeaderSize = Relocated->HeaderSize;
  State->ImageBase = CapsuleAddress;
  return EFI_SUCCESS;
}
