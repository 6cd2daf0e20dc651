// SPDX-License-Identifier: BSD-2-Clause-Patent
// The entry point, the pre-memory and post-memory passes, and the signal PPI
// that the post-memory pass installs.
#include "ModuleEntry.h"

#include "CapsuleIntake.h"
#include "CmosMarker.h"
#include "Guids.h"
#include "ImageAddressFixup.h"
#include "PeiServicesLib.h"
#include "UpdateState.h"

namespace {

// Kept by the PEI core after InstallPpi returns: constant data of the module.
constexpr EFI_PEI_PPI_DESCRIPTOR PostMemoryPassSignal = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&PostMemoryPassPpiGuid), NULL};

}  // namespace

EFI_STATUS PreMemoryPass() {
  UPDATE_STATE *State = GetUpdateState();
  if (State == NULL) {
    return EFI_SUCCESS;
  }
  State->Phase = UPDATE_PHASE_PRE_MEMORY;
  if (CapsuleMarkerPresent()) {
    CONST EFI_PEI_SERVICES **Services = GetPeiServices();
    (*Services)->SetBootMode(Services, BOOT_ON_FLASH_UPDATE);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PostMemoryPass() {
  UPDATE_STATE *State = GetUpdateState();
  if (State == NULL) {
    return EFI_SUCCESS;
  }
  State->Phase = UPDATE_PHASE_POST_MEMORY;
  CONST EFI_PEI_SERVICES **Services = GetPeiServices();
  (*Services)->InstallPpi(Services, &PostMemoryPassSignal);
  if (EFI_ERROR(ProcessCapsuleHob(State))) {
    return EFI_SUCCESS;
  }
  RegisterNotifyCallback(&FixupTriggerPpiGuid, FixupImageAddressNotify);
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI ModuleEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) PeiServices;  // every service call fetches the pointer anew
  UPDATE_STATE *State = GetUpdateState();
  if (State != NULL && State->Phase == UPDATE_PHASE_POST_MEMORY) {
    return EFI_SUCCESS;
  }
  if (CreateUpdateState() == NULL) {
    return EFI_SUCCESS;
  }
  CONST EFI_PEI_SERVICES **Services = GetPeiServices();
  if (EFI_ERROR((*Services)->RegisterForShadow(FileHandle))) {
    PostMemoryPass();
  } else {
    PreMemoryPass();
  }
  return EFI_SUCCESS;
}
