// SPDX-License-Identifier: BSD-2-Clause-Patent
// GUID equality as four 32-bit words. A GUID may sit at any byte offset of
// a HOB or an image, so the words are read unaligned.
#include "GuidCompare.h"

#include "UnalignedAccess.h"

BOOLEAN GuidEquals(CONST EFI_GUID *A, CONST EFI_GUID *B) {
  CONST UINT8 *Left = reinterpret_cast<CONST UINT8 *>(A);
  CONST UINT8 *Right = reinterpret_cast<CONST UINT8 *>(B);
  for (UINT32 Offset = 0; Offset < sizeof(EFI_GUID); Offset += sizeof(UINT32)) {
    if (ReadUnaligned32(Left + Offset) != ReadUnaligned32(Right + Offset)) {
      return FALSE;
    }
  }
  return TRUE;
}
