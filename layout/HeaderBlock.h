// The 4 KB header block: read from the flash image where its first boot
// partition ends, and placed in the header-block file of the layout image.
#pragma once

#include "ModuleRecords.h"

// The flash offset at which the image's first boot partition ends, from the
// image's own flash descriptor (16-bit base and limit fields of the BIOS
// region word at 0x44, no value special): base plus half the region's size.
// Without a descriptor, 0x400000.
UINT32 HeaderBlockEnd(UINT32 Image);

// Finds the first position of the layout image (the first 0x680000 bytes of
// Body) that carries the header-block file's name and, when its section is
// the header-block section, copies the 4 KB that end at HeaderBlockEnd into
// the section's data. Returns EFI_SUCCESS, or EFI_NOT_FOUND when nothing was
// copied: no such file, a section that fails its tests, a block that does
// not begin with LayoutCapsuleGuid, or a block or section data that would
// lie outside the image or the layout image.
EFI_STATUS TransferHeaderBlock(UINT32 Image, UINT32 Body);
