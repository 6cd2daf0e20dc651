// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whether a structure read from a flash image lies inside the image's 16 MB.
// Everything the image says about offsets, sizes and counts is checked with
// these before it is read.
#pragma once

#include "AddressRange.h"
#include "ModuleRecords.h"

// The bytes from Address to the end of the 16 MB image at ImageStart; 0 when
// Address lies outside the image, and for every address of an image that
// would run past 4 GB, which is refused whole: its end would wrap to low
// memory. An address below ImageStart wraps to an offset of at least
// 4 GB - ImageStart, beyond the image, since the whole image lies below 4 GB.
inline UINT32 RoomInImage(UINT32 ImageStart, UINT32 Address) {
  if (!RangeWithin4G(ImageStart, FLASH_IMAGE_SIZE)) {
    return 0;
  }
  UINT32 Offset = Address - ImageStart;
  return Offset < FLASH_IMAGE_SIZE ? FLASH_IMAGE_SIZE - Offset : 0;
}

// [Address, Address + Length) starts inside the image and ends within it.
inline BOOLEAN RangeInImage(UINT32 ImageStart, UINT32 Address, UINT32 Length) {
  UINT32 Room = RoomInImage(ImageStart, Address);
  return Room != 0 && Length <= Room;
}
