// SPDX-License-Identifier: BSD-2-Clause-Patent
// The CMOS capsule marker: a capsule address in CMOS 0x4B..0x4E and the
// flag 0xDD in CMOS 0x4F, both set outside this module. The module only
// reads CMOS; it writes the index ports, never a data port.
#pragma once

#include "Base.h"

// The byte at a CMOS index, through the PC/AT clock's ports, leaving the
// NMI-disable bit of port 0x70 as it was.
UINT8 ReadCmos8(UINT8 Index);

// The capsule address, little-endian across CMOS 0x4B..0x4E, read from the
// least significant byte up.
UINT32 ReadCmosCapsuleAddress();

// Whether a capsule is pending: an address other than 0 and 0x7FFFFFFF, and
// 0xDD at CMOS 0x4F (not read when the address rules the capsule out).
BOOLEAN CapsuleMarkerPresent();
