// SPDX-License-Identifier: BSD-2-Clause-Patent
// Rewriting the image address another module keeps in its GUID HOB.
#include "ImageAddressFixup.h"

#include "Guids.h"
#include "HobLib.h"
#include "PeiServicesLib.h"
#include "UpdateState.h"

EFI_STATUS EFIAPI FixupImageAddressNotify(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                          VOID *Ppi) {
  (VOID) PeiServices;
  (VOID) NotifyDescriptor;
  (VOID) Ppi;
  CONST EFI_PEI_SERVICES **Services = GetPeiServices();
  EFI_BOOT_MODE BootMode = 0;
  if (EFI_ERROR((*Services)->GetBootMode(Services, &BootMode)) || BootMode != BOOT_ON_FLASH_UPDATE) {
    return EFI_SUCCESS;
  }
  // A HOB too short for the address is passed over.
  UINT64 *ImageAddress = static_cast<UINT64 *>(GetGuidHobData(&ImageAddressHobGuid, sizeof(UINT64)));
  if (ImageAddress == NULL || *ImageAddress == 0) {
    return EFI_SUCCESS;
  }
  // Only an image that intake or relocation has recorded is published; a
  // record is created cleared.
  CONST UPDATE_STATE *State = GetUpdateState();
  if (State == NULL || State->Phase < UPDATE_PHASE_POST_MEMORY || State->ImageBase == 0) {
    return EFI_SUCCESS;
  }
  *ImageAddress = static_cast<UINT32>(State->ImageBase + State->HeaderSize);
  return EFI_SUCCESS;
}
