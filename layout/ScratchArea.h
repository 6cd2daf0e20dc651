// The scratch area in which the layout image is assembled: 0x680000 bytes of
// free memory, taken directly below the lowest memory allocation above
// 0x680000, or allocated when that memory cannot be trusted to be free.
#pragma once

#include "ModuleRecords.h"

// The 0x680000 bytes below the lowest memory-allocation HOB whose base lies
// above 0x680000 and below 0xFFFFFFFF; 0 when no allocation qualifies.
UINT32 FindScratchMemory();

// The scratch area for one conversion: FindScratchMemory's choice when it
// lies in the free memory that the PHIT HOB describes and overlaps neither
// the flash image being converted nor the capsule being written; otherwise
// 0x680 pages of boot-services data. 0 when neither can be had.
UINT32 ChooseScratchArea(UINT32 Image, UINT32 Capsule, UINT64 CapsuleLength);
