// SPDX-License-Identifier: BSD-2-Clause-Patent
// The capsule HOBs and what the module checks of a capsule before it reads
// or writes one. The capsule comes from the operating system, so its
// header's sizes are held against the Length that its capsule HOB gives.
#pragma once

#include "PiFirmware.h"
#include "PiHob.h"

// The first capsule HOB from Start on; a HOB too short to be one is passed
// over. Null when there is none.
EFI_HOB_UEFI_CAPSULE *NextCapsuleHob(EFI_HOB_GENERIC_HEADER *Start);

// The capsule the HOB describes (the low half of its BaseAddress), or null
// when its Length cannot hold even the capsule header, or when its range
// (BaseAddress + Length) runs past 4 GB, where a 32-bit address would wrap
// to low memory.
EFI_CAPSULE_HEADER *CapsuleOfHob(CONST EFI_HOB_UEFI_CAPSULE *Hob);

// Whether the capsule's HeaderSize covers at least its header, its
// CapsuleImageSize lies within the HOB's Length, and its body (what follows
// HeaderSize within CapsuleImageSize) holds at least BodyLength bytes.
BOOLEAN CapsuleHoldsBody(CONST EFI_HOB_UEFI_CAPSULE *Hob, CONST EFI_CAPSULE_HEADER *Capsule, UINT32 BodyLength);
