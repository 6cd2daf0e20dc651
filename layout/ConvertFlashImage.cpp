// SPDX-License-Identifier: BSD-2-Clause-Patent
// Driving one conversion from the flash image to the combined body. The
// layout image is assembled in the capsule's own body, where it stays, and
// the flash image is copied straight behind it: no other memory is written.
// The assembly is checked whole before its first copy, so that the body is
// written only on the way to success.
#include "ConvertFlashImage.h"

#include "AddressRange.h"
#include "BiosRegion.h"
#include "ComponentTable.h"
#include "Guids.h"
#include "HeaderBlock.h"
#include "LayoutImage.h"
#include "MachineAccess.h"
#include "MemoryBytes.h"
#include "PeiServicesLib.h"
#include "PiFirmware.h"
#include "RomLayout.h"

namespace {

EFI_STATUS BuildTable(CONVERSION *C) {
  // With the platform flashing the full image, the image is addressed as the
  // flash part: its first boot partition lies at the BIOS region's base.
  // LocatePpi writes the PPI out value on success; only its status is used.
  VOID *Ppi = NULL;
  C->FixedLayout = EFI_ERROR(LocateFirstPpi(&FullFlashImagePpiGuid, NULL, &Ppi)) ? TRUE : FALSE;
  C->ImageBase = C->FixedLayout ? C->Image : C->Image + GetBiosRegionBase();
  return BuildComponentTable(C->Image, C->ImageBase, C->FixedLayout, &C->Table);
}

// A layout found with more areas than its format can index is refused as
// the records running past the IBB are: the same status, AreaCount noted.
EFI_STATUS SearchRomLayout(CONVERSION *C) {
  EFI_STATUS Status = FindRomLayout(C->IbbAddress, C->IbbSize, &C->Areas, &C->EntrySize, &C->TotalSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  C->AreaCount = C->TotalSize / C->EntrySize;  // FindRomLayout refuses an EntrySize of 0
  return C->AreaCount > ROM_LAYOUT_MAX_AREAS ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS Assemble(CONVERSION *C) {
  EFI_STATUS Status = CheckLayoutImage(C->Image, C->Table, C->Areas, C->AreaCount);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = AssembleLayoutImage(C->Image, C->Table, C->Areas, C->AreaCount, C->Body);
  if (EFI_ERROR(Status)) {
    return Status;  // a body that meets the image, which ConvertFlashImage never hands in
  }
  if (C->Body + LAYOUT_IMAGE_SIZE != C->Image) {  // in place, the image is already there
    CopyBytes(AddressToPointer<VOID>(C->Body + LAYOUT_IMAGE_SIZE), AddressToPointer<CONST VOID>(C->Image),
              FLASH_IMAGE_SIZE);
  }
  return EFI_SUCCESS;
}

// Whether the combined body at Body (the 64-bit sum, so that it cannot
// wrap) can be written from the 16 MB image at Image. Both must end within
// 4 GB: a body placed higher would be written at its wrapped 32-bit
// address, which may be the image. And the image must lie apart from the
// body, or be the body's own flash image: an in-place body, whose layout
// image lies just below the image and is the only part written.
BOOLEAN BodyFitsImage(UINT64 Body, UINT32 Image) {
  if (!RangeWithin4G(Body, COMBINED_BODY_SIZE) || !RangeWithin4G(Image, FLASH_IMAGE_SIZE)) {
    return FALSE;
  }
  UINT32 Start = static_cast<UINT32>(Body);
  return Image == Start + LAYOUT_IMAGE_SIZE || !RangesMeet(Start, COMBINED_BODY_SIZE, Image, FLASH_IMAGE_SIZE);
}

}  // namespace

EFI_STATUS RunConversionStep(CONVERSION *Conversion, UINT32 Step) {
  switch (Step) {
    case ConversionStepComponentTable:
      return BuildTable(Conversion);
    case ConversionStepIbbLookup:
      return FindIbb(Conversion->Table, Conversion->Image, &Conversion->IbbAddress, &Conversion->IbbSize);
    case ConversionStepRomLayoutSearch:
      return SearchRomLayout(Conversion);
    case ConversionStepAssembly:
      return Assemble(Conversion);
    case ConversionStepHeaderBlock:
      return TransferHeaderBlock(Conversion->Image, Conversion->Body);
    default:
      return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS RunConversion(CONVERSION *Conversion) {
  for (UINT32 Step = ConversionStepComponentTable; Step < ConversionStepHeaderBlock; Step++) {
    EFI_STATUS Status = RunConversionStep(Conversion, Step);
    if (EFI_ERROR(Status)) {
      Conversion->FailedStep = Step;
      return Status;
    }
  }
  Conversion->HeaderBlockStatus = RunConversionStep(Conversion, ConversionStepHeaderBlock);
  return EFI_SUCCESS;
}

EFI_STATUS ConvertFlashImage(UINT32 Capsule, UINT32 Image) {
  UINT64 Body = static_cast<UINT64>(Capsule) + AddressToPointer<CONST EFI_CAPSULE_HEADER>(Capsule)->HeaderSize;
  if (!BodyFitsImage(Body, Image)) {
    return EFI_INVALID_PARAMETER;
  }
  CONVERSION Conversion;
  ZeroBytes(&Conversion, sizeof(Conversion));
  Conversion.Image = Image;
  Conversion.Body = static_cast<UINT32>(Body);  // below 4 GB, as checked
  return RunConversion(&Conversion);
}
