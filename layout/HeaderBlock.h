// SPDX-License-Identifier: BSD-2-Clause-Patent
// The 4 KB header block: read from the flash image where its first boot
// partition ends, and placed in the header-block file of the layout image.
#pragma once

#include "ModuleRecords.h"

// The flash offset at which the image's first boot partition ends, from the
// image's own flash descriptor (16-bit base and limit fields of the BIOS
// region word at 0x44, no value special): base plus half the region's size.
// Without a descriptor, 0x400000.
UINT32 HeaderBlockEnd(UINT32 Image);

constexpr UINT32 HEADER_BLOCK_SIZE = 0x1000;
constexpr UINT32 HEADER_BLOCK_DATA_OFFSET = 0x2C;  // the section's data, from the file's first byte

// Where the header block goes, or why it does not.
enum HEADER_BLOCK_FATE {
  HeaderBlockPlaced,
  HeaderBlockNoFile,          // no position of the layout image carries the file's name
  HeaderBlockBadSectionType,  // the first such position's section type is not 0x18
  HeaderBlockBadSectionGuid,  // nor its sub-type GUID the header-block section's
  HeaderBlockOutsideImage,    // the descriptor puts the block outside the image
  HeaderBlockNoRoom,          // the section's data would run past the layout image's end
  HeaderBlockNoCapsuleGuid,   // the block does not begin with LayoutCapsuleGuid
};

struct HEADER_BLOCK_PLACE {
  UINT32 FileOffset;  // of the header-block file in the layout image, or LAYOUT_IMAGE_SIZE
  UINT32 Block;       // the block's address in the image: Image + HeaderBlockEnd - 0x1000
  UINT32 Fate;        // HEADER_BLOCK_FATE
};

// Finds the first position of the layout image (the first 0x680000 bytes of
// Body) that carries the header-block file's name, and tests whether the 4 KB
// that end at HeaderBlockEnd can go into its section's data; copies nothing.
// A body whose searched bytes would run past 4 GB holds no file. Returns the
// fate, also left in *Place.
UINT32 LocateHeaderBlock(UINT32 Image, UINT32 Body, HEADER_BLOCK_PLACE *Place);

// Copies the header block where LocateHeaderBlock places it. Returns
// EFI_SUCCESS, or EFI_NOT_FOUND when nothing was copied: no such file, a
// section that fails its tests, a block that does not begin with
// LayoutCapsuleGuid, or a block or section data that would lie outside the
// image or the layout image.
EFI_STATUS TransferHeaderBlock(UINT32 Image, UINT32 Body);
