// SPDX-License-Identifier: BSD-2-Clause-Patent
// Comparing, measuring and copying component names.
#include "ComponentNames.h"

#include "MemoryBytes.h"
#include "ModuleRecords.h"

INT32 CompareNames(CONST CHAR8 *A, CONST CHAR8 *B) {
  UINT32 Index = 0;
  while (A[Index] != 0 && A[Index] == B[Index]) {
    Index++;
  }
  return static_cast<INT32>(static_cast<INT8>(A[Index])) - static_cast<INT32>(static_cast<INT8>(B[Index]));
}

UINT32 NameLength(CONST CHAR8 *Name) {
  if (Name == NULL) {
    return 0;
  }
  UINT32 Length = 0;
  while (Length < COMPONENT_NAME_LENGTH && Name[Length] != 0) {
    Length++;
  }
  return Length;
}

EFI_STATUS CopyName(CONST CHAR8 *Source, CHAR8 *Destination) {
  if (Destination == NULL || Source == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Length = NameLength(Source);
  if (Length >= COMPONENT_NAME_LENGTH) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (RangesOverlap(Source, Destination, Length + 1)) {
    return EFI_ACCESS_DENIED;
  }
  CopyBytes(Destination, Source, Length + 1);
  return EFI_SUCCESS;
}
