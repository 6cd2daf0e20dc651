// SPDX-License-Identifier: BSD-2-Clause-Patent
// Names of the layout image's areas: which component an area receives,
// taken from the area's address in the platform's memory map.
#pragma once

#include "ModuleRecords.h"

// One row of AREA_NAME_TABLE; a row whose Name is null ends the table.
struct AREA_NAME_ENTRY {
  UINT32 Address;
  UINT32 Size;  // not read by the module
  CONST CHAR8 *Name;
};

// A declaration only: the table is defined, constant, in one file.
// NOLINTNEXTLINE(bugprone-dynamic-static-initializers)
extern CONST AREA_NAME_ENTRY AREA_NAME_TABLE[];

// Fills the 12-byte Name of an area: the fixed area map's name for its whole
// 64-bit address, else the first AREA_NAME_TABLE row whose Address equals
// the low half, else twelve zero bytes. *SecondHalf tells whether the area
// takes the second half of "NvStorage".
VOID NameArea(CONST ROM_AREA *Area, CHAR8 *Name, BOOLEAN *SecondHalf);
