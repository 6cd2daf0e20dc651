// SPDX-License-Identifier: BSD-2-Clause-Patent
// Comparing GUIDs.
#pragma once

#include "Uefi.h"

// Whether the 16 bytes of A and B are equal, compared as four 32-bit words
// read without assuming alignment.
BOOLEAN GuidEquals(CONST EFI_GUID *A, CONST EFI_GUID *B);
