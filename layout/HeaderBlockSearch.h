// SPDX-License-Identifier: BSD-2-Clause-Patent
// The header-block file's search, over either of the block sweeps
// (BlockScan.h): the first position of the layout image, one byte apart,
// that holds HeaderBlockFileGuid. A block of 64 positions is swept once;
// in the quarters the sweep names, only the positions that hold the name's
// first byte are tested, in order. Positions
// near the end read on into the combined body's flash image, which follows
// the layout image. LocateHeaderBlock runs it with MODULE_SWEEP; the tests
// and the fuzz harness run both.
#pragma once

#include "BlockScan.h"
#include "GuidCompare.h"
#include "Guids.h"
#include "ModuleRecords.h"
#include "UnalignedAccess.h"

inline BOOLEAN IsHeaderBlockFileAt(CONST UINT8 *Position) {
  return ReadUnaligned32(Position) == HeaderBlockFileGuid.Data1 &&
         GuidEquals(reinterpret_cast<CONST EFI_GUID *>(Position), &HeaderBlockFileGuid);
}

// The first position of the quarters Quarters of the 64 at Block that holds
// the file, or SCAN_BLOCK_SIZE.
inline UINT32 HeaderBlockFileInQuarters(CONST UINT8 *Block, UINT32 Quarters, UINT32 Firsts) {
  for (; Quarters != 0; Quarters &= Quarters - 1) {
    CONST UINT32 Start = static_cast<UINT32>(__builtin_ctz(Quarters)) * SCAN_QUARTER_SIZE;
    for (UINT32 Dword = Start; Dword < Start + SCAN_QUARTER_SIZE; Dword += sizeof(UINT32)) {
      for (UINT32 Flags = FirstByteFlags(Block + Dword, Firsts); Flags != 0; Flags &= Flags - 1) {
        UINT32 Position = Dword + static_cast<UINT32>(__builtin_ctz(Flags)) / 8;
        if (IsHeaderBlockFileAt(Block + Position)) {
          return Position;
        }
      }
    }
  }
  return SCAN_BLOCK_SIZE;
}

// The offset of the first position that holds the file, or
// LAYOUT_IMAGE_SIZE when none does.
template <typename SWEEP>
UINT32 FindHeaderBlockFile(CONST UINT8 *Layout) {
  CONST UINT8 First = static_cast<UINT8>(HeaderBlockFileGuid.Data1);
  CONST UINT8 Second = static_cast<UINT8>(HeaderBlockFileGuid.Data1 >> 8);
  static_assert(LAYOUT_IMAGE_SIZE % SCAN_BLOCK_SIZE == 0, "the layout image is whole blocks");
  for (UINT32 Block = 0; Block < LAYOUT_IMAGE_SIZE; Block += SCAN_BLOCK_SIZE) {
    UINT32 Quarters = SWEEP::QuartersMayHoldPair(Layout + Block, First, Second);
    if (Quarters != 0) {
      UINT32 Position = HeaderBlockFileInQuarters(Layout + Block, Quarters, EveryByte(First));
      if (Position < SCAN_BLOCK_SIZE) {
        return Block + Position;
      }
    }
  }
  return LAYOUT_IMAGE_SIZE;
}
