// SPDX-License-Identifier: BSD-2-Clause-Patent
// Finding the ROM layout file by its FFS file name, its section's sub-type
// GUID and the layout's "ROML" signature, searching down from the end of the
// region in steps of 4. Blocks of candidates whose first dword is not the
// name's are passed over whole; the candidates of a block that may hold it
// are tested one by one, from the top.
#include "RomLayout.h"

#include "AddressRange.h"
#include "BlockScan.h"
#include "GuidCompare.h"
#include "Guids.h"
#include "MachineAccess.h"
#include "PiFirmware.h"
#include "UnalignedAccess.h"

namespace {

constexpr UINT32 SectionGuidOffset = sizeof(EFI_FFS_FILE_HEADER) + sizeof(EFI_COMMON_SECTION_HEADER);  // 0x1C
constexpr UINT32 HeaderOffset = SectionGuidOffset + sizeof(EFI_GUID);                                   // 0x2C
static_assert(HeaderOffset + sizeof(ROM_LAYOUT_HEADER) == ROM_LAYOUT_RECORDS_OFFSET, "ROM layout file layout");

BOOLEAN IsRomLayoutFile(CONST UINT8 *File) {
  // The first dword alone rules out almost every position cheaply.
  if (ReadUnaligned32(File) != RomLayoutFileGuid.Data1) {
    return FALSE;
  }
  return GuidEquals(reinterpret_cast<CONST EFI_GUID *>(File), &RomLayoutFileGuid) &&
         GuidEquals(reinterpret_cast<CONST EFI_GUID *>(File + SectionGuidOffset), &RomLayoutSectionGuid) &&
         ReadUnaligned32(File + HeaderOffset) == ROM_LAYOUT_SIGNATURE;
}

// The highest candidate offset that holds the ROM layout file, or 0 when
// none does (offset 0 is never a candidate). Candidates lie at First,
// First - 4, ... down to 1; 16 of them at a time are passed over whole when
// none begins with the name's first dword.
UINT32 FindRomLayoutFile(CONST UINT8 *Region, UINT32 First) {
  CONST UINT32 BlockSpan = SCAN_BLOCK_SIZE - sizeof(UINT32);  // from a block's lowest candidate to its highest
  for (UINT32 Offset = First; Offset >= 1;) {
    if (Offset > BlockSpan && !DwordsMayHold(Region + Offset - BlockSpan, RomLayoutFileGuid.Data1)) {
      Offset = Offset > SCAN_BLOCK_SIZE ? Offset - SCAN_BLOCK_SIZE : 0;  // the block held the last candidate
    } else if (IsRomLayoutFile(Region + Offset)) {
      return Offset;
    } else {
      Offset = Offset > 4 ? Offset - 4 : 0;
    }
  }
  return 0;
}

}  // namespace

EFI_STATUS FindRomLayout(UINT32 Start, UINT32 Length, UINT32 *Areas, UINT32 *EntrySize, UINT32 *TotalSize) {
  if (Start == 0 || Length == 0 || Areas == NULL || !RangeWithin4G(Start, Length)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Length <= ROM_LAYOUT_RECORDS_OFFSET) {
    return EFI_NOT_FOUND;
  }
  CONST UINT8 *Region = AddressToPointer<CONST UINT8>(Start);
  UINT32 Offset = FindRomLayoutFile(Region, Length - ROM_LAYOUT_RECORDS_OFFSET);
  if (Offset != 0) {
    CONST ROM_LAYOUT_HEADER *Header = reinterpret_cast<CONST ROM_LAYOUT_HEADER *>(Region + Offset + HeaderOffset);
    // The records are read in place at 40 bytes each: all of them must lie
    // in the region. Compared by division, so no product can wrap.
    UINT32 RecordRoom = Length - Offset - ROM_LAYOUT_RECORDS_OFFSET;
    if (Header->EntrySize == 0 || Header->EntryCount > RecordRoom / sizeof(ROM_AREA)) {
      return EFI_INVALID_PARAMETER;
    }
    if (EntrySize != NULL) {
      *EntrySize = Header->EntrySize;
    }
    if (TotalSize != NULL) {
      *TotalSize = Header->EntryCount * Header->EntrySize;
    }
    *Areas = Start + Offset + ROM_LAYOUT_RECORDS_OFFSET;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}
