// Assembly of the 0x680000-byte layout image, area by area, from the
// components of the flash image, and the same walk without the copies.
#pragma once

#include "ModuleRecords.h"

// Copies into each of the AreaCount ROM areas (40-byte records at Areas) the
// bytes of the component that the area's name names, with the "NvStorage"
// halves, the IBB tail, the IBBL head and the ExtOBB append. The layout
// image at LayoutImage is not cleared: bytes no copy writes keep what they
// held. It must not overlap the image, which the copies read.
//
// Every copy must read inside the 16 MB image at Image and write inside the
// 0x680000 bytes at LayoutImage; one that would not is not made. The status
// becomes an error at the first failing area and is never set back; the
// remaining areas are still processed. Returns:
// - EFI_SUCCESS: every area received its bytes or was skipped because no
//   component has its name;
// - EFI_NOT_FOUND: an area's length did not match and no ExtOBB entry was
//   known then, or the IBB tail or IBBL head area that a copy needs is
//   missing;
// - EFI_ACCESS_DENIED: a copy would have read outside the image or written
//   outside the layout image, or the IBB's first volume is longer than the
//   IBB itself.
EFI_STATUS AssembleLayoutImage(UINT32 Image, CONST COMPONENT_TABLE *Table, UINT32 Areas, UINT32 AreaCount,
                               UINT32 LayoutImage);

// The status AssembleLayoutImage returns for the same image, table and
// areas, found by the same walk and checks without making any copy: the
// assembly's reads come from the image alone, never from what it wrote.
EFI_STATUS CheckLayoutImage(UINT32 Image, CONST COMPONENT_TABLE *Table, UINT32 Areas, UINT32 AreaCount);
