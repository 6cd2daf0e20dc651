// SPDX-License-Identifier: BSD-2-Clause-Patent
// Placing the header block. The search takes the first position that
// carries the file's GUID, even when its section then fails the tests.
#include "HeaderBlock.h"

#include "AddressRange.h"
#include "FlashDescriptor.h"
#include "GuidCompare.h"
#include "Guids.h"
#include "HeaderBlockSearch.h"
#include "ImageBounds.h"
#include "MachineAccess.h"
#include "MemoryBytes.h"
#include "PiFirmware.h"
#include "UnalignedAccess.h"

namespace {

constexpr UINT32 DefaultHeaderBlockEnd = 0x400000;
constexpr UINT32 SectionTypeOffset = 0x1B;
constexpr UINT32 SectionGuidOffset = 0x1C;

// The first test the header-block file or the block fails, in the order
// they are made. The descriptor is the image's own word: the block it names
// must lie in the image, and the section data must have room for it in the
// layout image.
UINT32 FateOfHeaderBlock(UINT32 Image, CONST UINT8 *Layout, CONST HEADER_BLOCK_PLACE *Place) {
  if (Place->FileOffset == LAYOUT_IMAGE_SIZE) {
    return HeaderBlockNoFile;
  }
  CONST UINT8 *Bytes = Layout + Place->FileOffset;
  if (Bytes[SectionTypeOffset] != EFI_SECTION_FREEFORM_SUBTYPE_GUID) {
    return HeaderBlockBadSectionType;
  }
  if (!GuidEquals(reinterpret_cast<CONST EFI_GUID *>(Bytes + SectionGuidOffset), &HeaderBlockSectionGuid)) {
    return HeaderBlockBadSectionGuid;
  }
  if (!RangeInImage(Image, Place->Block, HEADER_BLOCK_SIZE)) {
    return HeaderBlockOutsideImage;
  }
  if (Place->FileOffset + HEADER_BLOCK_DATA_OFFSET > LAYOUT_IMAGE_SIZE - HEADER_BLOCK_SIZE) {
    return HeaderBlockNoRoom;
  }
  if (!GuidEquals(AddressToPointer<CONST EFI_GUID>(Place->Block), &LayoutCapsuleGuid)) {
    return HeaderBlockNoCapsuleGuid;
  }
  return HeaderBlockPlaced;
}

}  // namespace

UINT32 HeaderBlockEnd(UINT32 Image) {
  if (!HasFlashDescriptor(Image)) {
    return DefaultHeaderBlockEnd;
  }
  UINT32 Word = DescriptorBiosRegionWord(Image);
  UINT32 Base = (Word & 0xFFFF) << 12;
  UINT32 Limit = (Word >> 16) << 12;
  return Base + ((Limit - Base + 0x1000) >> 1);
}

UINT32 LocateHeaderBlock(UINT32 Image, UINT32 Body, HEADER_BLOCK_PLACE *Place) {
  CONST UINT8 *Layout = AddressToPointer<CONST UINT8>(Body);
  // The search reads a name's length past the last position, into the
  // combined body's flash image: a body whose bytes would run past 4 GB is
  // not searched at all.
  BOOLEAN Searchable = RangeWithin4G(Body, LAYOUT_IMAGE_SIZE + sizeof(EFI_GUID) - 1);
  Place->FileOffset = Searchable ? FindHeaderBlockFile(Layout) : LAYOUT_IMAGE_SIZE;
  Place->Block = Image + HeaderBlockEnd(Image) - HEADER_BLOCK_SIZE;
  Place->Fate = FateOfHeaderBlock(Image, Layout, Place);
  return Place->Fate;
}

EFI_STATUS TransferHeaderBlock(UINT32 Image, UINT32 Body) {
  HEADER_BLOCK_PLACE Place;
  if (LocateHeaderBlock(Image, Body, &Place) != HeaderBlockPlaced) {
    return EFI_NOT_FOUND;
  }
  CopyBytes(AddressToPointer<VOID>(Body + Place.FileOffset + HEADER_BLOCK_DATA_OFFSET),
            AddressToPointer<CONST VOID>(Place.Block), HEADER_BLOCK_SIZE);
  return EFI_SUCCESS;
}
