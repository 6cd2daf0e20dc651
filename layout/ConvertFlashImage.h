// SPDX-License-Identifier: BSD-2-Clause-Patent
// The conversion driver: turns a 16 MB flash image into the combined body
// of a prepared capsule, the layout image followed by the flash image, in
// steps that can be run one by one and that say which one failed.
#pragma once

#include "ModuleRecords.h"

// The driver's steps, in the order they run.
enum CONVERSION_STEP {
  ConversionStepComponentTable = 1,  // addressing decided, the table built and published
  ConversionStepIbbLookup,           // the "IBB" component found in the table
  ConversionStepRomLayoutSearch,     // the ROM layout found in the IBB
  ConversionStepAssembly,            // the layout image assembled, the flash image copied behind it
  ConversionStepHeaderBlock,         // the header block placed; its status does not stop the conversion
};

// One conversion: its inputs (Image, Body) and what each step found.
struct CONVERSION {
  UINT32 Image;  // the 16 MB flash image
  UINT32 Body;   // the combined body: room for 0x1680000 bytes apart from the image
  BOOLEAN FixedLayout;
  UINT32 ImageBase;  // where the first boot partition lies
  COMPONENT_TABLE *Table;
  UINT32 IbbAddress;
  UINT32 IbbSize;
  UINT32 Areas;  // the first ROM_AREA record
  UINT32 EntrySize;
  UINT32 TotalSize;
  UINT32 AreaCount;   // TotalSize / EntrySize
  UINT32 FailedStep;  // the CONVERSION_STEP that failed, or 0
  EFI_STATUS HeaderBlockStatus;
};

// Runs one step on what the earlier steps left in *Conversion, and returns
// its status: the component table's (EFI_OUT_OF_RESOURCES), FindIbb's
// (EFI_NOT_FOUND), the ROM layout search's (FindRomLayout's EFI_NOT_FOUND
// and EFI_INVALID_PARAMETER, and EFI_INVALID_PARAMETER for a layout of more
// than ROM_LAYOUT_MAX_AREAS areas), the layout image's (see
// AssembleLayoutImage: the assembly is checked whole before its first copy,
// so that the body is written only on success), or TransferHeaderBlock's.
// A Step that is no CONVERSION_STEP runs nothing: EFI_INVALID_PARAMETER.
EFI_STATUS RunConversionStep(CONVERSION *Conversion, UINT32 Step);

// Runs the steps in order from a record holding only Image and Body (the
// rest zero) and stops at the first that fails, noting it in FailedStep;
// the header block's status is noted, not returned. Returns EFI_SUCCESS or
// the failing step's status.
EFI_STATUS RunConversion(CONVERSION *Conversion);

// Builds and publishes the image's component table, finds the ROM layout in
// its IBB, assembles the layout image directly in the body at Capsule +
// HeaderSize and copies the flash image behind it, where the capsule's
// memory holds HeaderSize + 0x1680000 bytes apart from the image (or ends
// with the image itself, which then stays where it is); then
// places the header block. Bytes of the layout image that no copy writes
// keep what the body held. The capsule header is never written, and the
// body only once every step before the assembly's first copy has succeeded.
// Returns EFI_SUCCESS or the status of the first step that failed:
// - EFI_INVALID_PARAMETER: the body would overlap the image other than as
//   its own flash image (an image at HeaderSize + 0x680000 is converted in
//   place), or the body's 0x1680000 bytes or the image's 16 MB would run
//   past 4 GB (nothing is read or published then); an IBB of size 0, or a ROM layout that is
//   refused (see RunConversionStep);
// - EFI_OUT_OF_RESOURCES: the component table;
// - EFI_NOT_FOUND: no "IBB", no ROM layout, or the layout image could not be
//   assembled (see AssembleLayoutImage);
// - EFI_ACCESS_DENIED: a copy of the assembly would have left its bounds.
EFI_STATUS ConvertFlashImage(UINT32 Capsule, UINT32 Image);
