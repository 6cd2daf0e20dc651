// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ROM layout file's search, over either of the block sweeps
// (BlockScan.h): candidates lie at First, First - 4, ... down to 1, and the
// highest that holds the file's FFS name, its section's sub-type GUID and
// the layout's "ROML" signature is the answer. The search is one pass from
// the top, comparing the first dwords of four candidates at a time with the
// name's and testing the rest only of four where one matches. A sweep that rules out blocks
// (RULES_OUT_BLOCKS) lets it pass over sixteen candidates at a time that
// none begins with the name's first dword, and it then tests candidates only
// within the block that may hold it; one that does not (the dword sweep,
// which could rule nothing out faster than that comparison) leaves it a
// single loop over every candidate. FindRomLayout runs it with MODULE_SWEEP;
// the tests and the fuzz harness run both.
#pragma once

#include "BlockScan.h"
#include "GuidCompare.h"
#include "Guids.h"
#include "ModuleRecords.h"
#include "PiFirmware.h"
#include "RomLayout.h"
#include "UnalignedAccess.h"

constexpr UINT32 ROM_LAYOUT_SECTION_GUID_OFFSET = sizeof(EFI_FFS_FILE_HEADER) + sizeof(EFI_COMMON_SECTION_HEADER);
constexpr UINT32 ROM_LAYOUT_HEADER_OFFSET = ROM_LAYOUT_SECTION_GUID_OFFSET + sizeof(EFI_GUID);
static_assert(ROM_LAYOUT_HEADER_OFFSET + sizeof(ROM_LAYOUT_HEADER) == ROM_LAYOUT_RECORDS_OFFSET, "ROM layout file layout");

inline BOOLEAN IsRomLayoutFile(CONST UINT8 *File) {
  // The first dword alone rules out almost every position cheaply.
  if (ReadUnaligned32(File) != RomLayoutFileGuid.Data1) {
    return FALSE;
  }
  return GuidEquals(reinterpret_cast<CONST EFI_GUID *>(File), &RomLayoutFileGuid) &&
         GuidEquals(reinterpret_cast<CONST EFI_GUID *>(File + ROM_LAYOUT_SECTION_GUID_OFFSET), &RomLayoutSectionGuid) &&
         ReadUnaligned32(File + ROM_LAYOUT_HEADER_OFFSET) == ROM_LAYOUT_SIGNATURE;
}

// Whether the candidate at File begins with the name's first dword, which
// rules out almost every position.
inline BOOLEAN BeginsRomLayoutName(CONST UINT8 *File) { return ReadUnaligned32(File) == RomLayoutFileGuid.Data1; }

// The highest of Count candidates at Offset, Offset - 4, ... that holds the
// file, or 0 when none does. Four at a time while four remain: their first
// dwords are compared before any of them is tested further.
inline UINT32 RomLayoutFileAmong(CONST UINT8 *Region, UINT32 Offset, UINT32 Count) {
  for (; Count >= 4; Count -= 4, Offset -= 4 * sizeof(UINT32)) {
    CONST UINT8 *File = Region + Offset;
    if (BeginsRomLayoutName(File) || BeginsRomLayoutName(File - 4) || BeginsRomLayoutName(File - 8) ||
        BeginsRomLayoutName(File - 12)) {
      for (UINT32 Below = 0; Below < 4 * sizeof(UINT32); Below += sizeof(UINT32)) {
        if (IsRomLayoutFile(File - Below)) {
          return Offset - Below;
        }
      }
    }
  }
  for (; Count > 0; Count--, Offset -= sizeof(UINT32)) {
    if (IsRomLayoutFile(Region + Offset)) {
      return Offset;
    }
  }
  return 0;
}

// The highest candidate offset that holds the ROM layout file, or 0 when
// none does (offset 0 is never a candidate). First is at least 1.
template <typename SWEEP>
UINT32 FindRomLayoutFile(CONST UINT8 *Region, UINT32 First) {
  CONST UINT32 BlockCandidates = SCAN_BLOCK_SIZE / sizeof(UINT32);
  CONST UINT32 BlockSpan = SCAN_BLOCK_SIZE - sizeof(UINT32);  // from a block's lowest candidate to its highest
  CONST UINT32 Last = (First - 1) % sizeof(UINT32) + 1;       // the lowest candidate
  UINT32 Offset = First;
  if constexpr (SWEEP::RULES_OUT_BLOCKS) {
    for (; Offset - Last >= BlockSpan; Offset -= SCAN_BLOCK_SIZE) {
      if (SWEEP::DwordsMayHold(Region + Offset - BlockSpan, RomLayoutFileGuid.Data1)) {
        UINT32 Found = RomLayoutFileAmong(Region, Offset, BlockCandidates);
        if (Found != 0) {
          return Found;
        }
      }
      if (Offset - Last == BlockSpan) {
        return 0;  // the block held the last candidate
      }
    }
  }
  return RomLayoutFileAmong(Region, Offset, (Offset - Last) / sizeof(UINT32) + 1);
}
