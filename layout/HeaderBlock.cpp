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
constexpr UINT32 HeaderBlockSize = 0x1000;

constexpr UINT32 SectionTypeOffset = 0x1B;
constexpr UINT32 SectionGuidOffset = 0x1C;
constexpr UINT32 SectionDataOffset = 0x2C;

// The first position of the layout image that holds HeaderBlockFileGuid, or
// 0 when none does.
UINT32 FindHeaderBlockFile(UINT32 Body) {
  for (UINT32 Offset = 0; Offset < LAYOUT_IMAGE_SIZE; Offset++) {
    CONST VOID *Position = AddressToPointer<CONST VOID>(Body + Offset);
    if (ReadUnaligned32(Position) == HeaderBlockFileGuid.Data1 &&
        GuidEquals(static_cast<CONST EFI_GUID *>(Position), &HeaderBlockFileGuid)) {
      return Body + Offset;
    }
  }
  return 0;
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

EFI_STATUS TransferHeaderBlock(UINT32 Image, UINT32 Body) {
  UINT32 File = FindHeaderBlockFile(Body);
  if (File == 0) {
    return EFI_NOT_FOUND;
  }
  CONST UINT8 *Bytes = AddressToPointer<CONST UINT8>(File);
  if (Bytes[SectionTypeOffset] != EFI_SECTION_FREEFORM_SUBTYPE_GUID ||
      !GuidEquals(reinterpret_cast<CONST EFI_GUID *>(Bytes + SectionGuidOffset), &HeaderBlockSectionGuid)) {
    return EFI_NOT_FOUND;
  }
  // The descriptor is the image's own word: the block it names must lie in
  // the image, and the section data must have room for it in the layout
  // image.
  UINT32 Block = Image + HeaderBlockEnd(Image) - HeaderBlockSize;
  UINT32 DataOffset = File - Body + SectionDataOffset;
  if (!RangeInImage(Image, Block, HeaderBlockSize) || DataOffset > LAYOUT_IMAGE_SIZE - HeaderBlockSize) {
    return EFI_NOT_FOUND;
  }
  if (!GuidEquals(AddressToPointer<CONST EFI_GUID>(Block), &LayoutCapsuleGuid)) {
    return EFI_NOT_FOUND;
  }
  CopyBytes(AddressToPointer<VOID>(Body + DataOffset), AddressToPointer<CONST VOID>(Block), HeaderBlockSize);
  return EFI_SUCCESS;
}
