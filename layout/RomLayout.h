// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ROM layout locator: finds the ROM layout file inside the IBB and hands
// out its area records.
#pragma once

#include "ModuleRecords.h"

// Offset of the area records from the ROM layout file's first byte: the FFS
// file header, the freeform sub-type GUID section header, the layout header.
constexpr UINT32 ROM_LAYOUT_RECORDS_OFFSET = 0x3C;

// Searches [Start, Start + Length) from its end towards its start, at
// offsets Length - 0x3C, Length - 0x40, ... down to 1 (offset 0 is never
// examined), for the ROM layout file. At the first match, writes the address
// of its first area record to *Areas and, where given, EntrySize and
// EntryCount * EntrySize (wrapping) to *EntrySize and *TotalSize.
// Returns EFI_SUCCESS; EFI_INVALID_PARAMETER for a null Start or Areas, a
// Length of 0, a region that would run past 4 GB, or a layout that is refused (EntrySize 0, or area records
// that would run past the end of the region), writing nothing; EFI_NOT_FOUND
// when no position holds the file.
EFI_STATUS FindRomLayout(UINT32 Start, UINT32 Length, UINT32 *Areas, UINT32 *EntrySize, UINT32 *TotalSize);
