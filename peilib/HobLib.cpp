// SPDX-License-Identifier: BSD-2-Clause-Patent
// The walk over the HOB list, the lookup of GUID HOBs by name, and their
// creation through the PEI core's CreateHob. HOBs are stepped over by their
// HobLength in 32-bit physical addresses; a HOB too short to be one, or
// whose length is not a multiple of 8, ends the walk rather than stalling on
// it or misreading what follows.
#include "HobLib.h"

#include "GuidCompare.h"
#include "MachineAccess.h"
#include "MemoryBytes.h"
#include "PeiServicesLib.h"

EFI_HOB_GENERIC_HEADER *GetHobListHead() {
  CONST EFI_PEI_SERVICES **Services = GetPeiServices();
  VOID *HobList = NULL;
  (*Services)->GetHobList(Services, &HobList);
  return static_cast<EFI_HOB_GENERIC_HEADER *>(HobList);
}

EFI_HOB_GENERIC_HEADER *HobAfter(EFI_HOB_GENERIC_HEADER *Hob) {
  return AddressToPointer<EFI_HOB_GENERIC_HEADER>(PointerToAddress(Hob) + Hob->HobLength);
}

EFI_HOB_GENERIC_HEADER *GetNextHob(EFI_HOB_GENERIC_HEADER *Start, UINT16 Type) {
  for (EFI_HOB_GENERIC_HEADER *Hob = Start; Hob != NULL; Hob = HobAfter(Hob)) {
    // HOB lengths are multiples of 8: stepping over any other would read
    // the next header at an unaligned address, in the middle of a HOB.
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER) ||
        (Hob->HobLength & 7) != 0) {
      return NULL;
    }
    if (Hob->HobType == Type) {
      return Hob;
    }
  }
  return NULL;
}

namespace {

// The first GUID HOB named Guid from Start on.
EFI_HOB_GUID_TYPE *FindGuidHob(EFI_HOB_GENERIC_HEADER *Start, CONST EFI_GUID *Guid) {
  EFI_HOB_GENERIC_HEADER *Hob = GetNextHob(Start, EFI_HOB_TYPE_GUID_EXTENSION);
  while (Hob != NULL) {
    EFI_HOB_GUID_TYPE *GuidHob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Hob);
    if (Hob->HobLength >= sizeof(EFI_HOB_GUID_TYPE) && GuidEquals(&GuidHob->Name, Guid)) {
      return GuidHob;
    }
    Hob = GetNextHob(HobAfter(Hob), EFI_HOB_TYPE_GUID_EXTENSION);
  }
  return NULL;
}

}  // namespace

EFI_HOB_GUID_TYPE *GetNextGuidHob(CONST EFI_GUID *Guid) { return FindGuidHob(GetHobListHead(), Guid); }

VOID *GetGuidHobData(CONST EFI_GUID *Guid, UINT32 MinimumLength) {
  for (EFI_HOB_GUID_TYPE *Hob = FindGuidHob(GetHobListHead(), Guid); Hob != NULL;
       Hob = FindGuidHob(HobAfter(&Hob->Header), Guid)) {
    if (GuidHobDataLength(Hob) >= MinimumLength) {
      return GuidHobData(Hob);
    }
  }
  return NULL;
}

VOID *GuidHobData(EFI_HOB_GUID_TYPE *Hob) { return Hob + 1; }

UINT32 GuidHobDataLength(CONST EFI_HOB_GUID_TYPE *Hob) {
  return Hob->Header.HobLength - sizeof(EFI_HOB_GUID_TYPE);
}

VOID *BuildGuidHob(CONST EFI_GUID *Guid, UINT32 DataLength) {
  // HobLength is 16 bits: refuse before the sum can be truncated.
  if (DataLength > MAX_GUID_HOB_DATA_LENGTH) {
    return NULL;
  }
  CONST EFI_PEI_SERVICES **Services = GetPeiServices();
  VOID *Hob = NULL;
  UINT16 HobLength = static_cast<UINT16>(DataLength + sizeof(EFI_HOB_GUID_TYPE));
  if (EFI_ERROR((*Services)->CreateHob(Services, EFI_HOB_TYPE_GUID_EXTENSION, HobLength, &Hob))) {
    return NULL;
  }
  EFI_HOB_GUID_TYPE *GuidHob = static_cast<EFI_HOB_GUID_TYPE *>(Hob);
  CopyBytes(&GuidHob->Name, Guid, sizeof(EFI_GUID));
  return GuidHob + 1;
}
