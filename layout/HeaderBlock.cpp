// Placing the header block. The search takes the first position that
// carries the file's GUID, even when its section then fails the tests.
#include "HeaderBlock.h"

#include "FlashDescriptor.h"
#include "GuidCompare.h"
#include "Guids.h"
#include "ImageBounds.h"
#include "MachineAccess.h"
#include "MemoryBytes.h"
#include "PiFirmware.h"
#include "UnalignedAccess.h"

namespace {

constexpr UINT32 DefaultHeaderBlockEnd = 0x400000;
constexpr UINT32 SectionTypeOffset = 0x1B;
constexpr UINT32 SectionGuidOffset = 0x1C;

// Whether any byte of Word equals the byte that all eight bytes of Pattern
// hold: a zero byte in Word ^ Pattern, found for all eight at once.
BOOLEAN HoldsByte(UINT64 Word, UINT64 Pattern) {
  UINT64 Difference = Word ^ Pattern;
  return ((Difference - 0x0101010101010101ULL) & ~Difference & 0x8080808080808080ULL) != 0;
}

UINT64 ReadUnaligned64(CONST UINT8 *Bytes) {
  UINT64 Value;
  __builtin_memcpy(&Value, Bytes, sizeof(Value));
  return Value;
}

BOOLEAN IsHeaderBlockFileAt(CONST UINT8 *Position) {
  return ReadUnaligned32(Position) == HeaderBlockFileGuid.Data1 &&
         GuidEquals(reinterpret_cast<CONST EFI_GUID *>(Position), &HeaderBlockFileGuid);
}

// The offset of the first position of the layout image that holds
// HeaderBlockFileGuid, or LAYOUT_IMAGE_SIZE when none does. Positions are
// one byte apart; eight are ruled out at a time by the GUID's first byte.
UINT32 FindHeaderBlockFile(CONST UINT8 *Layout) {
  CONST UINT64 FirstByte = (HeaderBlockFileGuid.Data1 & 0xFF) * 0x0101010101010101ULL;
  for (UINT32 Offset = 0; Offset < LAYOUT_IMAGE_SIZE; Offset += 8) {
    if (!HoldsByte(ReadUnaligned64(Layout + Offset), FirstByte)) {
      continue;
    }
    for (UINT32 Position = Offset; Position < Offset + 8; Position++) {
      if (IsHeaderBlockFileAt(Layout + Position)) {
        return Position;
      }
    }
  }
  return LAYOUT_IMAGE_SIZE;
}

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
  Place->FileOffset = FindHeaderBlockFile(Layout);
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
