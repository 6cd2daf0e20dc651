// SPDX-License-Identifier: BSD-2-Clause-Patent
// Assembly of the 0x680000-byte layout image, area by area, from the
// components of the flash image: each area's copies are planned first, in a
// record on the stack, and then made.
#pragma once

#include "ModuleRecords.h"

// What one copy of an area's plan moves.
enum LAYOUT_COPY_KIND {
  LayoutCopyPlain,          // the area's own bytes: a component, or the IBB's or IBBL's volume
  LayoutCopyNvStorageHalf,  // the area's half of "NvStorage"
  LayoutCopyIbbTail,        // the IBB after its first volume, into the IBB tail area
  LayoutCopyIbblHead,       // the IBBL before its 4 KB volume, into the IBBL head area
  LayoutCopyExtendedObb,    // the ExtOBB component, behind the area's own bytes
};

// Whether a planned copy is made, or why not (the area's status then).
enum LAYOUT_COPY_FATE {
  LayoutCopyMade,
  LayoutCopyOutsideImage,        // it would read outside the image: EFI_ACCESS_DENIED
  LayoutCopyOutsideLayoutImage,  // it would write outside the layout image: EFI_ACCESS_DENIED
  LayoutCopyNoTargetArea,        // the layout has no IBB tail or IBBL head area: EFI_NOT_FOUND
};

// Why an area that has a component gets none of its own bytes.
enum LAYOUT_AREA_OUTCOME {
  LayoutAreaCopied,          // its copies are as planned (each with its fate)
  LayoutAreaNoComponent,     // no component has its name: nothing is written, no error
  LayoutAreaLengthMismatch,  // its size differs and no ExtOBB entry is known: EFI_NOT_FOUND
  LayoutAreaIbbTooLong,      // the IBB's first volume is longer than the IBB: EFI_ACCESS_DENIED
};

// The status a copy that is not made gives its area.
inline EFI_STATUS LayoutCopyFateStatus(UINT32 Fate) {
  return Fate == LayoutCopyNoTargetArea ? EFI_NOT_FOUND : EFI_ACCESS_DENIED;
}

// The status an area that gets none of its own bytes has, unless it has no
// component.
inline EFI_STATUS LayoutAreaOutcomeStatus(UINT32 Outcome) {
  return Outcome == LayoutAreaLengthMismatch ? EFI_NOT_FOUND : EFI_ACCESS_DENIED;
}

struct LAYOUT_COPY {
  UINT64 Offset;  // in the layout image
  UINT32 Source;  // in the image
  UINT32 Length;  // never 0: an empty copy is not planned
  UINT8 Kind;     // LAYOUT_COPY_KIND
  UINT8 Fate;     // LAYOUT_COPY_FATE
};

constexpr UINT32 LAYOUT_AREA_MAX_COPIES = 3;  // a tail or head, the area's bytes, ExtOBB

// One area's plan, in the order the copies are made.
struct LAYOUT_AREA_PLAN {
  CONST ROM_AREA *Area;
  CONST COMPONENT_ENTRY *Entry;             // the area's component, or NULL
  CONST COMPONENT_ENTRY *KnownExtendedObb;  // once this area's search is done
  CONST ROM_AREA *Target;                   // the IBB tail or IBBL head area a split copy goes to
  CHAR8 Name[COMPONENT_NAME_LENGTH];
  BOOLEAN SecondHalf;  // the area takes NvStorage's second half
  UINT8 Split;         // LayoutCopyIbbTail or LayoutCopyIbblHead when split, else 0
  UINT8 Outcome;       // LAYOUT_AREA_OUTCOME
  UINT8 CopyCount;
  BOOLEAN TargetByAddress;  // Target is the first area at the split's address, not found by GUID
  UINT32 Source;      // the area's own bytes, as taken
  UINT32 Length;      // compared with the area's size
  EFI_STATUS Status;  // the first fault of this area, or EFI_SUCCESS
  LAYOUT_COPY Copies[LAYOUT_AREA_MAX_COPIES];
};

// The walk over the areas: the ExtOBB entry becomes known as the component
// searches of this and earlier areas pass it.
struct LAYOUT_WALK {
  UINT32 Image;
  CONST COMPONENT_TABLE *Table;
  UINT32 Areas;
  UINT32 AreaCount;
  CONST COMPONENT_ENTRY *KnownExtendedObb;
};

// Plans the area at Index of the walk, reading only the image, the table and
// the areas. Areas must be planned in record order, each once.
VOID PlanLayoutArea(LAYOUT_WALK *Walk, UINT32 Index, LAYOUT_AREA_PLAN *Plan);

// Makes the plan's copies whose fate is LayoutCopyMade into the layout image
// at LayoutImage.
VOID MakeLayoutArea(CONST LAYOUT_AREA_PLAN *Plan, UINT32 LayoutImage);

// Copies into each of the AreaCount ROM areas (40-byte records at Areas) the
// bytes of the component that the area's name names, with the "NvStorage"
// halves, the IBB tail, the IBBL head and the ExtOBB append. The layout
// image at LayoutImage is not cleared: bytes no copy writes keep what they
// held.
//
// Every copy must read inside the 16 MB image at Image and write inside the
// 0x680000 bytes at LayoutImage; one that would not is not made. The status
// becomes an error at the first failing area and is never set back; the
// remaining areas are still processed. Returns:
// - EFI_INVALID_PARAMETER: AreaCount is above ROM_LAYOUT_MAX_AREAS, the
//   records, the image or the layout image would run past 4 GB, or the
//   layout image overlaps the image, which the copies read; no area is
//   planned or written;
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
// areas and a layout image apart from the image: every area planned, no
// copy made.
EFI_STATUS CheckLayoutImage(UINT32 Image, CONST COMPONENT_TABLE *Table, UINT32 Areas, UINT32 AreaCount);
