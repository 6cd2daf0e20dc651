// SPDX-License-Identifier: BSD-2-Clause-Patent
// Ruling out a block of 64 bytes at a time: the fast first step of the
// ROM layout search, which looks for the ROM layout file's name at every
// fourth byte of the IBB. A sweep reads each byte of a block once and says
// whether the block may hold the name's first dword; the caller then tests
// the candidates of a block that may. A sweep never rules out a block that
// holds the value, but may pass one that holds none, so the caller's own
// test decides.
//
// There are two sweeps, and every build compiles both, so that the tests
// and the fuzz harnesses hold each to the same answers: VECTOR_SWEEP, in
// 16-byte vectors, and DWORD_SWEEP, in general registers only. The search
// runs MODULE_SWEEP, which the build chooses by name: DWORD_SWEEP where it
// defines CAPSULEPREP_DWORD_SWEEP (the IA-32 image, whose code uses no SSE
// or MMX registers), VECTOR_SWEEP otherwise. (The header-block search
// samples one byte in sixteen instead, the same in every build; see
// layout/HeaderBlockSearch.h.)
#pragma once

#include "Base.h"

constexpr UINT32 SCAN_BLOCK_SIZE = 64;

// The sweeps are inlined into the search loops even where the code is
// optimized for size: a call per block would cost a fifth of the sweep.
#define SCAN_INLINE inline __attribute__((always_inline))

// The sweep in general registers.
struct DWORD_SWEEP {
  // Whether one of the 16 dwords at Lowest, Lowest + 4, ... may be Value:
  // always. Without vector registers nothing rules a block out faster than
  // the caller's own comparison of each candidate's first dword, so the
  // caller makes that comparison for every candidate, in one loop.
  static constexpr BOOLEAN RULES_OUT_BLOCKS = FALSE;
  static SCAN_INLINE BOOLEAN DwordsMayHold(CONST UINT8 *Lowest, UINT32 Value) {
    (VOID) Lowest;
    (VOID) Value;
    return TRUE;
  }
};

// The same sweep in 16-byte vectors (the compiler's vector extension:
// SSE2 registers where the code may use them, pairs of general registers
// elsewhere). Vectors are passed by address, which every calling
// convention treats alike.
typedef UINT32 SCAN_DWORDS __attribute__((vector_size(16)));
typedef INT32 SCAN_DWORD_MASK __attribute__((vector_size(16)));

struct VECTOR_SWEEP {
  template <typename MASK>
  static BOOLEAN AnyLaneSet(CONST MASK &Mask) {
    UINT32 Quarters[4];
    __builtin_memcpy(Quarters, &Mask, sizeof(Quarters));
    return (Quarters[0] | Quarters[1] | Quarters[2] | Quarters[3]) != 0;
  }

  template <typename VECTOR>
  static VOID ReadVector(CONST UINT8 *Bytes, VECTOR *Value) {
    __builtin_memcpy(Value, Bytes, sizeof(*Value));
  }

  // Whether one of the 16 dwords at Lowest, Lowest + 4, ... may be Value.
  static constexpr BOOLEAN RULES_OUT_BLOCKS = TRUE;
  static SCAN_INLINE BOOLEAN DwordsMayHold(CONST UINT8 *Lowest, UINT32 Value) {
    SCAN_DWORD_MASK Hits = {};
    for (UINT32 Offset = 0; Offset < SCAN_BLOCK_SIZE; Offset += sizeof(SCAN_DWORDS)) {
      SCAN_DWORDS Dwords;
      ReadVector(Lowest + Offset, &Dwords);
      Hits |= Dwords == Value;
    }
    return AnyLaneSet(Hits);
  }
};

#if defined(CAPSULEPREP_DWORD_SWEEP)
typedef DWORD_SWEEP MODULE_SWEEP;
#else
typedef VECTOR_SWEEP MODULE_SWEEP;
#endif
