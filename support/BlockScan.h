// SPDX-License-Identifier: BSD-2-Clause-Patent
// Ruling out a block of 64 bytes at a time: the fast first step of the
// module's two searches over megabytes (the header-block file's name at any
// byte of the layout image, the ROM layout file's name at every fourth byte
// of the IBB). A block is tested with one sweep of wide operations and no
// branch, and passed over when no position in it can begin with the name;
// the caller tests the positions of a block that may, one by one, in its
// own order. A sweep never misses a position that holds the value, but may
// call a block that holds none, so the caller's own test decides.
//
// The sweeps use 16-byte vector registers where the compiler has them
// (SSE2, the host) and dwords without them (the IA-32 build, which uses no
// SSE). The searches' results are the same either way.
#pragma once

#include "Base.h"

constexpr UINT32 SCAN_BLOCK_SIZE = 64;

#if defined(__SSE2__)

typedef UINT8 SCAN_BYTES __attribute__((vector_size(16)));
typedef INT8 SCAN_MASK __attribute__((vector_size(16)));  // what comparing two SCAN_BYTES gives

typedef UINT32 SCAN_DWORDS __attribute__((vector_size(16)));
typedef INT32 SCAN_DWORD_MASK __attribute__((vector_size(16)));

template <typename MASK>
BOOLEAN AnyLaneSet(MASK Mask) {
  UINT64 Halves[2];
  __builtin_memcpy(Halves, &Mask, sizeof(Halves));
  return (Halves[0] | Halves[1]) != 0;
}

inline SCAN_BYTES ReadScanBytes(CONST UINT8 *Bytes) {
  SCAN_BYTES Value;
  __builtin_memcpy(&Value, Bytes, sizeof(Value));
  return Value;
}

// Whether a position of the 64 at Block may hold First followed by Second.
// The test of the last position reads the byte after the block.
inline BOOLEAN BlockMayHoldPair(CONST UINT8 *Block, UINT8 First, UINT8 Second) {
  SCAN_MASK Hits = {};
  for (UINT32 Offset = 0; Offset < SCAN_BLOCK_SIZE; Offset += sizeof(SCAN_BYTES)) {
    Hits |= (ReadScanBytes(Block + Offset) == First) & (ReadScanBytes(Block + Offset + 1) == Second);
  }
  return AnyLaneSet(Hits);
}

// Whether one of the 16 dwords at Lowest, Lowest + 4, ... may be Value.
inline BOOLEAN DwordsMayHold(CONST UINT8 *Lowest, UINT32 Value) {
  SCAN_DWORD_MASK Hits = {};
  for (UINT32 Offset = 0; Offset < SCAN_BLOCK_SIZE; Offset += sizeof(SCAN_DWORDS)) {
    SCAN_DWORDS Dwords;
    __builtin_memcpy(&Dwords, Lowest + Offset, sizeof(Dwords));
    Hits |= Dwords == Value;
  }
  return AnyLaneSet(Hits);
}

#else

// Without vector registers (the IA-32 build) the same sweeps run a dword at
// a time: a byte of a dword equals a value where the dword XOR the value in
// every byte has a zero byte, which the borrow of a subtraction shows. The
// flags are exact for zero bytes and may add a byte above one, so a block
// is never passed over wrongly.
inline UINT32 ReadScanDword(CONST UINT8 *Bytes) {
  UINT32 Value;
  __builtin_memcpy(&Value, Bytes, sizeof(Value));
  return Value;
}

inline UINT32 ZeroByteFlags(UINT32 Word) { return (Word - 0x01010101U) & ~Word & 0x80808080U; }

// Whether a position of the 64 at Block may hold First followed by Second.
// The test of the last position reads the byte after the block.
inline BOOLEAN BlockMayHoldPair(CONST UINT8 *Block, UINT8 First, UINT8 Second) {
  CONST UINT32 Firsts = First * 0x01010101U;
  CONST UINT32 Seconds = Second * 0x01010101U;
  UINT32 Hits = 0;
  for (UINT32 Offset = 0; Offset < SCAN_BLOCK_SIZE; Offset += sizeof(UINT32)) {
    Hits |= ZeroByteFlags(ReadScanDword(Block + Offset) ^ Firsts) &
            ZeroByteFlags(ReadScanDword(Block + Offset + 1) ^ Seconds);
  }
  return Hits != 0;
}

// Whether one of the 16 dwords at Lowest, Lowest + 4, ... may be Value.
inline BOOLEAN DwordsMayHold(CONST UINT8 *Lowest, UINT32 Value) {
  UINT32 Hits = 0;
  for (UINT32 Offset = 0; Offset < SCAN_BLOCK_SIZE; Offset += sizeof(UINT32)) {
    Hits |= ReadScanDword(Lowest + Offset) == Value ? 1U : 0U;
  }
  return Hits != 0;
}

#endif
