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

// The ROM layout of the image's IBB: its records and their number.
struct ROM_LAYOUT_RECORDS {
  UINT32 Areas;
  UINT32 Count;
};

EFI_STATUS LocateLayout(UINT32 Image, COMPONENT_TABLE **Table, ROM_LAYOUT_RECORDS *Layout) {
  // With the platform flashing the full image, the image is addressed as the
  // flash part: its first boot partition lies at the BIOS region's base.
  // LocatePpi writes the PPI out value on success; only its status is used.
  VOID *Ppi = NULL;
  BOOLEAN FixedLayout = EFI_ERROR(LocateFirstPpi(&FullFlashImagePpiGuid, NULL, &Ppi)) ? TRUE : FALSE;
  UINT32 ImageBase = FixedLayout ? Image : Image + GetBiosRegionBase();
  EFI_STATUS Status = BuildComponentTable(Image, ImageBase, FixedLayout, Table);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 IbbAddress = 0;
  UINT32 IbbSize = 0;
  Status = FindIbb(*Table, Image, &IbbAddress, &IbbSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 EntrySize = 0;
  UINT32 TotalSize = 0;
  Status = FindRomLayout(IbbAddress, IbbSize, &Layout->Areas, &EntrySize, &TotalSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Layout->Count = TotalSize / EntrySize;  // FindRomLayout refuses an EntrySize of 0
  return EFI_SUCCESS;
}

// Whether the combined body at Body meets the 16 MB image at Image, in 64
// bits so that neither end wraps.
BOOLEAN BodyMeetsImage(UINT64 Body, UINT32 Image) {
  return Body < static_cast<UINT64>(Image) + FLASH_IMAGE_SIZE && Image < Body + COMBINED_BODY_SIZE;
}

}  // namespace

EFI_STATUS ConvertFlashImage(UINT32 Capsule, UINT32 Image) {
  UINT32 HeaderSize = AddressToPointer<CONST EFI_CAPSULE_HEADER>(Capsule)->HeaderSize;
  if (BodyMeetsImage(static_cast<UINT64>(Capsule) + HeaderSize, Image)) {
    return EFI_INVALID_PARAMETER;
  }
  COMPONENT_TABLE *Table = NULL;
  ROM_LAYOUT_RECORDS Layout = {0, 0};
  EFI_STATUS Status = LocateLayout(Image, &Table, &Layout);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = CheckLayoutImage(Image, Table, Layout.Areas, Layout.Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 Body = Capsule + HeaderSize;
  AssembleLayoutImage(Image, Table, Layout.Areas, Layout.Count, Body);  // succeeds, as checked
  CopyBytes(AddressToPointer<VOID>(Body + LAYOUT_IMAGE_SIZE), AddressToPointer<CONST VOID>(Image), FLASH_IMAGE_SIZE);
  TransferHeaderBlock(Image, Body);
  return EFI_SUCCESS;
}
