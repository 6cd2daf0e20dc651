// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whether a region given by its first byte and its length ends within the
// 32-bit address space. The module addresses memory in 32 bits, so a region
// that runs past 4 GB would be read or written at its wrapped address, in
// low memory; every public entry that takes a region refuses one that does.
#pragma once

#include "Base.h"

// [Base, Base + Length) ends at or below 4 GB. Compared before adding, in 64
// bits, so that neither a 64-bit base nor a large length can wrap the sum.
inline BOOLEAN RangeWithin4G(UINT64 Base, UINT64 Length) {
  CONST UINT64 AddressSpaceEnd = 0x100000000;
  return Base <= AddressSpaceEnd && Length <= AddressSpaceEnd - Base;
}

// Whether [A, A + ALength) and [B, B + BLength), both ending within 4 GB,
// share a byte: either begins inside the other, which wrapping differences
// tell without computing an end.
inline BOOLEAN RangesMeet(UINT32 A, UINT32 ALength, UINT32 B, UINT32 BLength) {
  return B - A < ALength || A - B < BLength;
}
