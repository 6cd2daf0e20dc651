// SPDX-License-Identifier: BSD-2-Clause-Patent
// Ruling out a block of 64 bytes at a time: the fast first step of the
// module's two searches over megabytes (the header-block file's name at any
// byte of the layout image, the ROM layout file's name at every fourth byte
// of the IBB). A block is tested with one sweep of wide operations and no
// branch, and passed over when no position in it can begin with the name;
// of a block that may, the caller tests only the positions the flags of
// PairFlags (or a dword comparison) name. A sweep never misses a position
// that holds the value, but may call a block that holds none, so the
// caller's own test decides.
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
// hold the byte of Firsts followed by the byte of Seconds (EveryByte of
// each); reads the byte after the dword.
inline UINT32 PairFlags(CONST UINT8 *Bytes, UINT32 Firsts, UINT32 Seconds) {
  return ZeroByteBits(ReadScanDword(Bytes) ^ Firsts) & ZeroByteBits(ReadScanDword(Bytes + 1) ^ Seconds) &
         SCAN_BYTE_TOPS;
}

// The sweeps in general registers, a dword at a time.
struct DWORD_SWEEP {
  // Whether a position of the 64 at Block may hold First followed by
  // Second. The test of the last position reads the byte after the block.
  static BOOLEAN BlockMayHoldPair(CONST UINT8 *Block, UINT8 First, UINT8 Second) {
    CONST UINT32 Firsts = EveryByte(First);
    CONST UINT32 Seconds = EveryByte(Second);
    UINT32 Hits = 0;
    for (UINT32 Offset = 0; Offset < SCAN_BLOCK_SIZE; Offset += sizeof(UINT32)) {
      Hits |= ZeroByteBits(ReadScanDword(Block + Offset) ^ Firsts) &
              ZeroByteBits(ReadScanDword(Block + Offset + 1) ^ Seconds);
    }
    return (Hits & SCAN_BYTE_TOPS) != 0;
  }

  // Whether one of the 16 dwords at Lowest, Lowest + 4, ... may be Value.
  static BOOLEAN DwordsMayHold(CONST UINT8 *Lowest, UINT32 Value) {
    UINT32 Hits = 0;
    for (UINT32 Offset = 0; Offset < SCAN_BLOCK_SIZE; Offset += sizeof(UINT32)) {
      Hits |= ReadScanDword(Lowest + Offset) == Value ? 1U : 0U;
    }
    return Hits != 0;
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

  static BOOLEAN BlockMayHoldPair(CONST UINT8 *Block, UINT8 First, UINT8 Second) {
    SCAN_MASK Hits = {};
    for (UINT32 Offset = 0; Offset < SCAN_BLOCK_SIZE; Offset += sizeof(SCAN_BYTES)) {
      SCAN_BYTES Here;
      SCAN_BYTES Next;
      ReadVector(Block + Offset, &Here);
      ReadVector(Block + Offset + 1, &Next);
      Hits |= (Here == First) & (Next == Second);
    }
    return AnyLaneSet(Hits);
  }

  static BOOLEAN DwordsMayHold(CONST UINT8 *Lowest, UINT32 Value) {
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
