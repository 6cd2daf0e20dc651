// SPDX-License-Identifier: BSD-2-Clause-Patent
// The two ways CopyBytes can move bytes forward, lowest address up; both
// are also right when the destination lies below the source inside it, as
// each unit is read before any write reaches it. Every build compiles both,
// so that the tests hold each to the same answers; CopyBytes uses the one
// the build chooses by name: the string instructions where it defines
// CAPSULEPREP_STRING_COPY (the IA-32 image: no vector registers, and the
// processor's own fast string moves are the quickest copy it has), the
// unit loop otherwise (the compiler turns it into vector moves).
#pragma once

#include "Base.h"
#include "UnalignedAccess.h"

// 4-byte units read and written without assuming alignment, then the tail.
inline VOID CopyForwardByUnits(UINT8 *To, CONST UINT8 *From, UINT32 Length) {
  CONST UINT32 UnitSize = sizeof(UINT32);
  UINT32 Units = Length / UnitSize;
  // Four moves in flight per pass: four vector moves on the host. Each
  // compiler takes its own hint; the GCC form would stop clang from
  // vectorizing.
#if defined(__clang__)
#pragma clang loop interleave_count(4)
#else
#pragma GCC unroll 4
#endif
  for (UINT32 Unit = 0; Unit < Units; Unit++) {
    WriteUnaligned32(To + Unit * UnitSize, ReadUnaligned32(From + Unit * UnitSize));
  }
  for (UINT32 Index = Units * UnitSize; Index < Length; Index++) {
    To[Index] = From[Index];
  }
}

// rep movsd over the dwords, then rep movsb over the tail: what PEI code on
// IA-32 copies with. The direction flag is clear on entry to any function,
// as the calling convention demands, so both move upwards.
inline VOID CopyForwardByStrings(UINT8 *To, CONST UINT8 *From, UINT32 Length) {
  UINTN Count = Length / sizeof(UINT32);
  __asm__ __volatile__("rep movsl" : "+D"(To), "+S"(From), "+c"(Count) : : "memory");
  Count = Length % sizeof(UINT32);
  __asm__ __volatile__("rep movsb" : "+D"(To), "+S"(From), "+c"(Count) : : "memory");
}

inline VOID CopyForward(UINT8 *To, CONST UINT8 *From, UINT32 Length) {
#if defined(CAPSULEPREP_STRING_COPY)
  CopyForwardByStrings(To, From, Length);
#else
  CopyForwardByUnits(To, From, Length);
#endif
}
