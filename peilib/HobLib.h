// SPDX-License-Identifier: BSD-2-Clause-Patent
// The module's access to the HOB list: the walk, GUID HOB lookup and
// creation. Nothing here keeps state: every lookup walks the HOB list from
// its head, which the PEI core gives anew each time.
#pragma once

#include "PiHob.h"
#include "PiPei.h"

// The first HOB of the list, or null when GetHobList fails (an empty list).
EFI_HOB_GENERIC_HEADER *GetHobListHead();

// The first HOB from Start on (Start itself included) whose HobType is
// Type; null when the end of the list comes first, when Start is null, or
// at a malformed HOB (HobLength below 8), which ends the walk.
EFI_HOB_GENERIC_HEADER *GetNextHob(EFI_HOB_GENERIC_HEADER *Start, UINT16 Type);

// The HOB that follows Hob in the list, for going on with a search.
EFI_HOB_GENERIC_HEADER *HobAfter(EFI_HOB_GENERIC_HEADER *Hob);

// The first GUID HOB of the list whose Name is Guid; null if none. A GUID
// HOB too short to hold its Name is passed over.
EFI_HOB_GUID_TYPE *GetNextGuidHob(CONST EFI_GUID *Guid);

// The data of the first GUID HOB named Guid whose data holds at least
// MinimumLength bytes: a shorter one is treated as absent, and the walk goes
// on past it. Null if none.
VOID *GetGuidHobData(CONST EFI_GUID *Guid, UINT32 MinimumLength);

// The data of a GUID HOB (24 bytes past its start) and its length.
VOID *GuidHobData(EFI_HOB_GUID_TYPE *Hob);
UINT32 GuidHobDataLength(CONST EFI_HOB_GUID_TYPE *Hob);

// Creates a GUID HOB of DataLength data bytes (not cleared) through
// CreateHob and returns its data; null when CreateHob fails or when
// DataLength exceeds what a HOB can hold (65511 bytes), in which case
// CreateHob is not called.
VOID *BuildGuidHob(CONST EFI_GUID *Guid, UINT32 DataLength);
