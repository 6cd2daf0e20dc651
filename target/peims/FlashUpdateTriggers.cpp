// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform after the module's calls: installs the Master Boot Mode PPI
// again as often as the scenario asks (the module's relocation trigger,
// which must not relocate the copy a second time), then the fix-up trigger
// PPI, as the module that owns the image address would.
#include "Guids.h"
#include "TargetScenario.h"

namespace {

// Kept by the PEI core after InstallPpi returns: constant data.
constexpr EFI_PEI_PPI_DESCRIPTOR MasterBootModePpi = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&RelocationTriggerPpiGuid), NULL};
constexpr EFI_PEI_PPI_DESCRIPTOR FixupTriggerPpi = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&FixupTriggerPpiGuid), NULL};

}  // namespace

extern "C" EFI_STATUS EFIAPI ModuleEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **Services) {
  (VOID) FileHandle;
  SetMark(Services, MarkTriggersBegin);
  CONST TARGET_SCENARIO *Block = Scenario();
  if (Block != NULL) {
    for (UINT32 I = 0; I < Block->RelocationTriggers; I++) (*Services)->InstallPpi(Services, &MasterBootModePpi);
    for (UINT32 I = 0; I < Block->FixupTriggers; I++) (*Services)->InstallPpi(Services, &FixupTriggerPpi);
  }
  SetMark(Services, MarkTriggersEnd);
  return EFI_SUCCESS;
}
