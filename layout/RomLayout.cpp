// SPDX-License-Identifier: BSD-2-Clause-Patent
// Finding the ROM layout file by its FFS file name, its section's sub-type
// GUID and the layout's "ROML" signature, searching down from the end of the
// region in steps of 4 (RomLayoutSearch.h), and checking that its records
// lie in the region.
#include "RomLayout.h"

#include "AddressRange.h"
#include "MachineAccess.h"
#include "RomLayoutSearch.h"

EFI_STATUS FindRomLayout(UINT32 Start, UINT32 Length, UINT32 *Areas, UINT32 *EntrySize, UINT32 *TotalSize) {
  if (Start == 0 || Length == 0 || Areas == NULL || !RangeWithin4G(Start, Length)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Length <= ROM_LAYOUT_RECORDS_OFFSET) {
    return EFI_NOT_FOUND;
  }
  CONST UINT8 *Region = AddressToPointer<CONST UINT8>(Start);
  UINT32 Offset = FindRomLayoutFile<MODULE_SWEEP>(Region, Length - ROM_LAYOUT_RECORDS_OFFSET);
  if (Offset != 0) {
    CONST ROM_LAYOUT_HEADER *Header = reinterpret_cast<CONST ROM_LAYOUT_HEADER *>(Region + Offset + ROM_LAYOUT_HEADER_OFFSET);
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
