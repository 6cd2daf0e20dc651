// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BIOS region of the SPI flash controller: its base, its limit and half
// its size, read from the controller's BIOS region register. Nothing is
// cached; every call reads the hardware again and leaves the controller's
// command register as it found it.
#pragma once

#include "Base.h"

// The flash address of the BIOS region's first byte.
UINT32 GetBiosRegionBase();

// The flash address of the BIOS region's last 4 KB block.
UINT32 GetBiosRegionLimit();

// Half the BIOS region's size, the distance from the first boot partition
// to the second: (limit - base + 0x1000) / 2 in wrapping 32-bit arithmetic.
// Brackets its reads with the outer save of the command-and-status dword.
UINT32 GetBootPartitionOffset();

// The outer save: the controller's command and status registers read as
// one dword, and written back as one dword (status included).
UINT32 SaveFlashControllerCommandStatus();
VOID RestoreFlashControllerCommandStatus(UINT32 Saved);
