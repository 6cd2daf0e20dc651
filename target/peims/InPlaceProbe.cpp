// SPDX-License-Identifier: BSD-2-Clause-Patent
// Dispatched right after the module when the module executes in place
// before memory: reports what the module's first call left in temporary
// memory (the HOB list's address, every update-state record with its
// address, the boot mode). Registered for shadow, so that its second call
// comes right after the module's second call, from memory.
#include "Guids.h"
#include "ModuleRecords.h"
#include "MachineAccess.h"
#include "TargetScenario.h"

namespace {

VOID ReportRecords(CONST EFI_PEI_SERVICES **Services) {
  DebugText("in_place hob_list ");
  DebugHex(PointerToAddress(FirstHob(Services)));
  DebugNewLine();
  for (EFI_HOB_GENERIC_HEADER *Hob = FirstHob(Services); Hob != NULL; Hob = NextHob(Hob)) {
    CONST UPDATE_STATE *State = static_cast<CONST UPDATE_STATE *>(GuidHobData(Hob, &UpdateStateHobGuid));
    if (State == NULL) continue;
    DebugText("in_place update_state ");
    DebugHex(PointerToAddress(State));
    UINT32 Values[] = {State->Phase, State->CapsuleImageSize, State->ImageBase, State->HeaderSize};
    for (UINT32 Field : Values) {
      DebugText(" ");
      DebugHex(Field);
    }
    DebugNewLine();
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ModuleEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **Services) {
  if (EFI_ERROR((*Services)->RegisterForShadow(FileHandle))) {
    SetMark(Services, MarkProbeSecondCall);
    return EFI_SUCCESS;
  }
  SetMark(Services, MarkProbeFirstCall);
  EFI_BOOT_MODE Mode = 0;
  (*Services)->GetBootMode(Services, &Mode);
  DebugText("in_place boot_mode ");
  DebugHex(Mode);
  DebugNewLine();
  DebugText("in_place probe ");
  DebugHex(PointerToAddress(reinterpret_cast<VOID *>(&ModuleEntry)));
  DebugNewLine();
  ReportRecords(Services);
  return EFI_SUCCESS;
}
