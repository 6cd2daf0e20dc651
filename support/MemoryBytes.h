// SPDX-License-Identifier: BSD-2-Clause-Patent
// Byte primitives of the module: copy, fill with zeros, compare, and the
// overlap test for a 12-byte name field. They take native pointers, so they
// are right for module constants and for memory reached through
// AddressToPointer alike; address comparisons are unsigned comparisons of
// those pointers. Lengths are 32-bit: the largest copy is the combined body
// (0x1680000 bytes).
#pragma once

#include "Base.h"

// Copies Length bytes from Source to Destination, correctly also when the
// ranges overlap; nothing happens when Length is 0 or Destination is
// Source. Forward copies move 4-byte units (or the string instructions'
// dwords), then the byte tail (ForwardCopy.h); a destination that starts
// inside the source, above it, is copied backwards byte by byte. Returns Destination.
VOID *CopyBytes(VOID *Destination, CONST VOID *Source, UINT32 Length);

// Sets Length bytes to 0: 4-byte units, then the byte tail. Returns Buffer.
VOID *ZeroBytes(VOID *Buffer, UINT32 Length);

// Compares A[k] with B[k] from k = 0 up to the first difference or to
// Length bytes; the result is A[k] - B[k] of the last pair compared, bytes
// taken as unsigned, so 0 when all are equal (and for Length 0).
INT32 CompareBytes(CONST VOID *A, CONST VOID *B, UINT32 Length);

// Whether the SourceLength bytes at Source and the 12 bytes of the name
// field at Destination share an address. A source that starts inside the
// field overlaps it whatever its length.
BOOLEAN RangesOverlap(CONST VOID *Source, CONST VOID *Destination, UINT32 SourceLength);
