// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ROM layout file's search, over either of the block sweeps
// (BlockScan.h): candidates lie at First, First - 4, ... down to 1, and the
// highest that holds the file's FFS name, its section's sub-type GUID and
// the layout's "ROML" signature is the answer. Sixteen candidates at a time
// are passed over whole when none begins with the name's first dword; of a
// block that may hold it, only the candidates that do are tested, from the
// top, and the search goes on below the block. FindRomLayout runs it with
// MODULE_SWEEP; the tests and the fuzz harness run both.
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

// The highest of the 16 candidates at Lowest + 60, Lowest + 56, ... Lowest
// that holds the file, as its distance above Lowest, or SCAN_BLOCK_SIZE.
inline UINT32 RomLayoutFileInBlock(CONST UINT8 *Lowest) {
  for (UINT32 Above = SCAN_BLOCK_SIZE; Above > 0;) {
    Above -= sizeof(UINT32);
    if (IsRomLayoutFile(Lowest + Above)) {
      return Above;
    }
  }
  return SCAN_BLOCK_SIZE;
}

// The highest candidate offset that holds the ROM layout file, or 0 when
// none does (offset 0 is never a candidate). First is at least 1.
template <typename SWEEP>
UINT32 FindRomLayoutFile(CONST UINT8 *Region, UINT32 First) {
  CONST UINT32 BlockSpan = SCAN_BLOCK_SIZE - sizeof(UINT32);  // from a block's lowest candidate to its highest
  UINT32 Offset = First;
  while (Offset > BlockSpan) {
    CONST UINT8 *Lowest = Region + Offset - BlockSpan;
    if (SWEEP::DwordsMayHold(Lowest, RomLayoutFileGuid.Data1)) {
      UINT32 Above = RomLayoutFileInBlock(Lowest);
      if (Above < SCAN_BLOCK_SIZE) {
        return Offset - BlockSpan + Above;
      }
    }
    if (Offset <= SCAN_BLOCK_SIZE) {
      return 0;  // the block held the last candidate
    }
    Offset -= SCAN_BLOCK_SIZE;
  }
  for (;; Offset -= sizeof(UINT32)) {
    if (IsRomLayoutFile(Region + Offset)) {
      return Offset;
    }
    if (Offset <= sizeof(UINT32)) {
      return 0;
    }
  }
}
