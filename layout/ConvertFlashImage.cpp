// Driving one conversion from the flash image to the combined body. The
// layout image is assembled in the capsule's own body, where it stays, and
// the flash image is copied straight behind it: no other memory is written.
// The assembly is checked whole before its first copy, so that the body is
// written only on the way to success.
#include "ConvertFlashImage.h"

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

EFI_STATUS SearchRomLayout(CONVERSION *C) {
  EFI_STATUS Status = FindRomLayout(C->IbbAddress, C->IbbSize, &C->Areas, &C->EntrySize, &C->TotalSize);
  if (!EFI_ERROR(Status)) {
    C->AreaCount = C->TotalSize / C->EntrySize;  // FindRomLayout refuses an EntrySize of 0
  }
  return Status;
}

EFI_STATUS Assemble(CONVERSION *C) {
  EFI_STATUS Status = CheckLayoutImage(C->Image, C->Table, C->Areas, C->AreaCount);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  AssembleLayoutImage(C->Image, C->Table, C->Areas, C->AreaCount, C->Body);  // succeeds, as checked
  CopyBytes(AddressToPointer<VOID>(C->Body + LAYOUT_IMAGE_SIZE), AddressToPointer<CONST VOID>(C->Image),
            FLASH_IMAGE_SIZE);
  return EFI_SUCCESS;
}

// Whether the combined body at Body meets the 16 MB image at Image, in 64
// bits so that neither end wraps.
BOOLEAN BodyMeetsImage(UINT64 Body, UINT32 Image) {
  return Body < static_cast<UINT64>(Image) + FLASH_IMAGE_SIZE && Image < Body + COMBINED_BODY_SIZE;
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
    default:
      return TransferHeaderBlock(Conversion->Image, Conversion->Body);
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
  UINT32 HeaderSize = AddressToPointer<CONST EFI_CAPSULE_HEADER>(Capsule)->HeaderSize;
  if (BodyMeetsImage(static_cast<UINT64>(Capsule) + HeaderSize, Image)) {
    return EFI_INVALID_PARAMETER;
  }
  CONVERSION Conversion;
  ZeroBytes(&Conversion, sizeof(Conversion));
  Conversion.Image = Image;
  Conversion.Body = Capsule + HeaderSize;
  return RunConversion(&Conversion);
}
