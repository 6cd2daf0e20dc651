// SPDX-License-Identifier: BSD-2-Clause-Patent
// Component names: the 12-byte Name field of COMPONENT_ENTRY, which holds a
// name as the flash spells it, NUL-terminated when shorter than 12 bytes.
#pragma once

#include "Uefi.h"

// Compares two NUL-terminated names byte by byte as signed 8-bit values:
// the difference at the first position where A ends or the two differ, so
// 0 when equal. Reads no further than that position, so an unterminated
// 12-byte field can be compared with a shorter literal.
INT32 CompareNames(CONST CHAR8 *A, CONST CHAR8 *B);

// The number of bytes before the first NUL, 12 when none of the first 12
// bytes is NUL, and 0 for a null pointer. Reads at most 12 bytes.
UINT32 NameLength(CONST CHAR8 *Name);

// Copies a name and its terminating NUL into a 12-byte name field, leaving
// the field's later bytes as they were; writes nothing on failure.
// Returns EFI_SUCCESS, EFI_INVALID_PARAMETER for a null Destination or
// Source, EFI_BUFFER_TOO_SMALL for a name of 12 or more bytes, or
// EFI_ACCESS_DENIED when the name with its NUL overlaps the field.
EFI_STATUS CopyName(CONST CHAR8 *Source, CHAR8 *Destination);
