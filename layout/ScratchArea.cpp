// Choosing the scratch area from the memory-allocation HOBs, and checking
// that the memory chosen is really free before anything is written to it.
#include "ScratchArea.h"

#include "MachineAccess.h"
#include "PeiServices.h"

namespace {

BOOLEAN RangesMeet(UINT64 Base, UINT64 Length, UINT64 OtherBase, UINT64 OtherLength) {
  return Base < OtherBase + OtherLength && OtherBase < Base + Length;
}

// Whether [Base, Base + 0x680000) lies in the PHIT's free memory.
BOOLEAN InFreeMemory(UINT32 Base) {
  EFI_HOB_GENERIC_HEADER *Hob = GetNextHob(GetHobListHead(), EFI_HOB_TYPE_HANDOFF);
  if (Hob == NULL || Hob->HobLength < sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) {
    return FALSE;
  }
  CONST EFI_HOB_HANDOFF_INFO_TABLE *Phit = reinterpret_cast<CONST EFI_HOB_HANDOFF_INFO_TABLE *>(Hob);
  return Base >= Phit->EfiFreeMemoryBottom &&
         static_cast<UINT64>(Base) + LAYOUT_IMAGE_SIZE <= Phit->EfiFreeMemoryTop;
}

}  // namespace

UINT32 FindScratchMemory() {
  UINT64 Best = 0xFFFFFFFF;
  EFI_HOB_GENERIC_HEADER *Hob = GetNextHob(GetHobListHead(), EFI_HOB_TYPE_MEMORY_ALLOCATION);
  while (Hob != NULL) {
    if (Hob->HobLength >= sizeof(EFI_HOB_MEMORY_ALLOCATION)) {
      UINT64 Base = reinterpret_cast<CONST EFI_HOB_MEMORY_ALLOCATION *>(Hob)->AllocDescriptor.MemoryBaseAddress;
      if (Base < Best && Base > LAYOUT_IMAGE_SIZE) {
        Best = Base;
      }
    }
    Hob = GetNextHob(HobAfter(Hob), EFI_HOB_TYPE_MEMORY_ALLOCATION);
  }
  if (Best == 0xFFFFFFFF) {
    return 0;
  }
  return static_cast<UINT32>(Best - LAYOUT_IMAGE_SIZE);
}

UINT32 ChooseScratchArea(UINT32 Image, UINT32 Capsule, UINT64 CapsuleLength) {
  UINT32 Scratch = FindScratchMemory();
  if (Scratch != 0 && InFreeMemory(Scratch) && !RangesMeet(Scratch, LAYOUT_IMAGE_SIZE, Image, FLASH_IMAGE_SIZE) &&
      !RangesMeet(Scratch, LAYOUT_IMAGE_SIZE, Capsule, CapsuleLength)) {
    return Scratch;
  }
  return AllocateBootServicesPages(LAYOUT_IMAGE_SIZE / EFI_PAGE_SIZE);
}
