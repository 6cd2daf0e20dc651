// SPDX-License-Identifier: BSD-2-Clause-Patent
// Ruling out a block of 64 bytes at a time: the fast first step of the
// module's two searches over megabytes (the header-block file's name at any
// byte of the layout image, the ROM layout file's name at every fourth byte
// of the IBB). A sweep reads each byte of a block once and names the parts
// of the block that may hold the name; the caller then tests only the
// positions there that begin with the name's first byte (or dword). A sweep
// never leaves out a position that holds the value, but may name a part
// that holds none, so the caller's own test decides.
//
// There are two sweeps, and every build compiles both, so that the tests
// and the fuzz harnesses hold each to the same answers: VECTOR_SWEEP, in
// 16-byte vectors, and DWORD_SWEEP, in general registers only. The searches
// run MODULE_SWEEP, which the build chooses by name: DWORD_SWEEP where it
// defines CAPSULEPREP_DWORD_SWEEP (the IA-32 image, whose code uses no SSE
// or MMX registers), VECTOR_SWEEP otherwise.
#pragma once

#include "Base.h"

constexpr UINT32 SCAN_BLOCK_SIZE = 64;

// The sweeps are inlined into the search loops even where the code is
// optimized for size: a call per block would cost a fifth of the sweep.
#define SCAN_INLINE inline __attribute__((always_inline))

// The dword arithmetic of the flags: a byte of a dword equals a value where
// the dword XOR the value in every byte has a zero byte, which the borrow of
// a subtraction shows in the byte's top bit. Exact for zero bytes, it may
// add a byte above one, so a position is never left out wrongly.
constexpr UINT32 SCAN_BYTE_TOPS = 0x80808080U;

inline UINT32 ReadScanDword(CONST UINT8 *Bytes) {
  UINT32 Value;
  __builtin_memcpy(&Value, Bytes, sizeof(Value));
  return Value;
}

// The top bit of each byte that is zero, among other bits that the caller
// masks away with SCAN_BYTE_TOPS.
inline UINT32 ZeroByteBits(UINT32 Word) { return (Word - 0x01010101U) & ~Word; }

inline UINT32 EveryByte(UINT8 Value) { return Value * 0x01010101U; }

// Bit 8k+7 set for each position k (0 to 3) of the dword at Bytes that may
// hold the byte of Firsts (EveryByte of it).
inline UINT32 FirstByteFlags(CONST UINT8 *Bytes, UINT32 Firsts) {
  return ZeroByteBits(ReadScanDword(Bytes) ^ Firsts) & SCAN_BYTE_TOPS;
}

// A block's quarters: 16 bytes each, bit q of a sweep's answer for the
// positions 16q to 16q + 15.
constexpr UINT32 SCAN_QUARTER_SIZE = SCAN_BLOCK_SIZE / 4;

// The sweeps in general registers, a dword at a time.
struct DWORD_SWEEP {
  // The quarters of the 64 bytes at Block whose positions may hold First
  // followed by Second. Only First is looked for: four operations a dword,
  // where looking for the pair would take twice as many.
  static SCAN_INLINE UINT32 QuartersMayHoldPair(CONST UINT8 *Block, UINT8 First, UINT8 Second) {
    (VOID) Second;
    CONST UINT32 Firsts = EveryByte(First);
    UINT32 Quarters = 0;
    for (UINT32 Quarter = 0; Quarter < 4; Quarter++) {
      CONST UINT8 *Bytes = Block + Quarter * SCAN_QUARTER_SIZE;
      UINT32 Hits = (ZeroByteBits(ReadScanDword(Bytes) ^ Firsts) | ZeroByteBits(ReadScanDword(Bytes + 4) ^ Firsts)) |
                    (ZeroByteBits(ReadScanDword(Bytes + 8) ^ Firsts) | ZeroByteBits(ReadScanDword(Bytes + 12) ^ Firsts));
      Quarters |= (Hits & SCAN_BYTE_TOPS) != 0 ? 1U << Quarter : 0U;
    }
    return Quarters;
  }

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

// The same sweeps in 16-byte vectors (the compiler's vector extension:
// SSE2 registers where the code may use them, pairs of general registers
// elsewhere). Vectors are passed by address, which every calling
// convention treats alike.
typedef UINT8 SCAN_BYTES __attribute__((vector_size(16)));
typedef INT8 SCAN_MASK __attribute__((vector_size(16)));  // what comparing two SCAN_BYTES gives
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

  // The quarters of the 64 bytes at Block with a position that may hold
  // First followed by Second; the test of the last position reads the byte
  // after the block.
  static SCAN_INLINE UINT32 QuartersMayHoldPair(CONST UINT8 *Block, UINT8 First, UINT8 Second) {
    SCAN_MASK Hits[4];
    for (UINT32 Quarter = 0; Quarter < 4; Quarter++) {
      SCAN_BYTES Here;
      SCAN_BYTES Next;
      ReadVector(Block + Quarter * SCAN_QUARTER_SIZE, &Here);
      ReadVector(Block + Quarter * SCAN_QUARTER_SIZE + 1, &Next);
      Hits[Quarter] = (Here == First) & (Next == Second);
    }
    // One test for the whole block first: almost every block holds nothing.
    SCAN_MASK Any = (Hits[0] | Hits[1]) | (Hits[2] | Hits[3]);
    if (!AnyLaneSet(Any)) {
      return 0;
    }
    UINT32 Quarters = 0;
    for (UINT32 Quarter = 0; Quarter < 4; Quarter++) {
      Quarters |= AnyLaneSet(Hits[Quarter]) ? 1U << Quarter : 0U;
    }
    return Quarters;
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
