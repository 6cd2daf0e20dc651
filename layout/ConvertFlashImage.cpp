// Driving one conversion from the flash image to the combined body.
#include "ConvertFlashImage.h"

#include "BiosRegion.h"
#include "ComponentTable.h"
#include "Guids.h"
#include "HeaderBlock.h"
#include "LayoutImage.h"
#include "MachineAccess.h"
#include "MemoryBytes.h"
#include "PeiServices.h"
#include "PiFirmware.h"
#include "RomLayout.h"
#include "ScratchArea.h"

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

}  // namespace

EFI_STATUS ConvertFlashImage(UINT32 Capsule, UINT32 Image) {
  COMPONENT_TABLE *Table = NULL;
  ROM_LAYOUT_RECORDS Layout = {0, 0};
  EFI_STATUS Status = LocateLayout(Image, &Table, &Layout);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 HeaderSize = AddressToPointer<CONST EFI_CAPSULE_HEADER>(Capsule)->HeaderSize;
  UINT32 Scratch = ChooseScratchArea(Image, Capsule, static_cast<UINT64>(HeaderSize) + COMBINED_BODY_SIZE);
  if (Scratch == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = AssembleLayoutImage(Image, Table, Layout.Areas, Layout.Count, Scratch);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 Body = Capsule + HeaderSize;
  CopyBytes(AddressToPointer<VOID>(Body), AddressToPointer<CONST VOID>(Scratch), LAYOUT_IMAGE_SIZE);
  CopyBytes(AddressToPointer<VOID>(Body + LAYOUT_IMAGE_SIZE), AddressToPointer<CONST VOID>(Image), FLASH_IMAGE_SIZE);
  TransferHeaderBlock(Image, Body);
  return EFI_SUCCESS;
}
