// The conversion driver: turns a 16 MB flash image into the combined body
// of a prepared capsule, the layout image followed by the flash image.
#pragma once

#include "ModuleRecords.h"

// Builds and publishes the image's component table, finds the ROM layout in
// its IBB, assembles the layout image directly in the body at Capsule +
// HeaderSize and copies the flash image behind it, where the capsule's
// memory holds HeaderSize + 0x1680000 bytes apart from the image; then
// places the header block. Bytes of the layout image that no copy writes
// keep what the body held. The capsule header is never written, and the
// body only once every step before the assembly's first copy has succeeded.
// Returns EFI_SUCCESS or the status of the first step that failed:
// - EFI_INVALID_PARAMETER: the body would overlap the image (nothing is
//   read or published then), an IBB of size 0, or a ROM layout that is
//   refused;
// - EFI_OUT_OF_RESOURCES: the component table;
// - EFI_NOT_FOUND: no "IBB", no ROM layout, or the layout image could not be
//   assembled (see AssembleLayoutImage);
// - EFI_ACCESS_DENIED: a copy of the assembly would have left its bounds.
EFI_STATUS ConvertFlashImage(UINT32 Capsule, UINT32 Image);
