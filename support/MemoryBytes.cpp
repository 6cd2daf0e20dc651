// SPDX-License-Identifier: BSD-2-Clause-Patent
// Copying, clearing and comparing bytes, and the overlap test of a name
// field. The forward copy is the build's choice of ForwardCopy.h; the fill
// works in 32-bit units written without assuming alignment; only the
// overlapping backward copy goes byte by byte. Every range check compares
// distances between the two pointers instead of adding a length to one, so
// no sum can wrap.
#include "MemoryBytes.h"

#include "ForwardCopy.h"
#include "ModuleRecords.h"
#include "UnalignedAccess.h"

namespace {

constexpr UINT32 UnitSize = sizeof(UINT32);

// From the last byte down to the first, for a destination that starts
// inside the source above its first byte.
VOID CopyBackward(UINT8 *To, CONST UINT8 *From, UINT32 Length) {
  for (UINT32 Index = Length; Index > 0; Index--) {
    To[Index - 1] = From[Index - 1];
  }
}

}  // namespace

VOID *CopyBytes(VOID *Destination, CONST VOID *Source, UINT32 Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  CONST UINT8 *From = static_cast<CONST UINT8 *>(Source);
  if (Length == 0 || To == From) {
    return Destination;
  }
  UINTN ToAddress = reinterpret_cast<UINTN>(To);
  UINTN FromAddress = reinterpret_cast<UINTN>(From);
  // "Source + Length - 1 < Destination" written as a distance, which cannot wrap.
  if (FromAddress > ToAddress || ToAddress - FromAddress >= Length) {
    CopyForward(To, From, Length);
  } else {
    CopyBackward(To, From, Length);
  }
  return Destination;
}

VOID *ZeroBytes(VOID *Buffer, UINT32 Length) {
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  UINT32 Units = Length / UnitSize;
  // Only small records and names are cleared: a plain loop, kept small.
#if defined(__clang__)
#pragma clang loop vectorize(disable) unroll(disable)
#endif
  for (UINT32 Unit = 0; Unit < Units; Unit++) {
    WriteUnaligned32(Bytes + Unit * UnitSize, 0);
  }
#if defined(__clang__)
#pragma clang loop vectorize(disable) unroll(disable)
#endif
  for (UINT32 Index = Units * UnitSize; Index < Length; Index++) {
    Bytes[Index] = 0;
  }
  return Buffer;
}

INT32 CompareBytes(CONST VOID *A, CONST VOID *B, UINT32 Length) {
  CONST UINT8 *Left = static_cast<CONST UINT8 *>(A);
  CONST UINT8 *Right = static_cast<CONST UINT8 *>(B);
  for (UINT32 Index = 0; Index < Length; Index++) {
    if (Left[Index] != Right[Index]) {
      return static_cast<INT32>(Left[Index]) - static_cast<INT32>(Right[Index]);
    }
  }
  return 0;
}

BOOLEAN RangesOverlap(CONST VOID *Source, CONST VOID *Destination, UINT32 SourceLength) {
  UINTN SourceAddress = reinterpret_cast<UINTN>(Source);
  UINTN DestinationAddress = reinterpret_cast<UINTN>(Destination);
  // Each side as the distance from the lower start, so neither end is computed.
  if (SourceAddress >= DestinationAddress) {
    return SourceAddress - DestinationAddress < COMPONENT_NAME_LENGTH;
  }
  return DestinationAddress - SourceAddress < SourceLength;
}
