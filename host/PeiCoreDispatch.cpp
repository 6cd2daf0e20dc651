// Dispatching PEIMs on the stand-in core, and what RegisterForShadow
// answers them.
#include <cstdio>
#include <cstdlib>

#include "PeiCoreState.h"

namespace host {

// Registration for shadowing is answered by the status the host has fixed, if there is one, and
// otherwise by the dispatcher that also runs the PEIMs. A fixed status returns first, so the
// dispatcher never learns of that call.
EFI_STATUS PeiCore::Impl::RegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle) {
  if (ShadowAnswer) {
    return *ShadowAnswer;
  }
  return Peims.RegisterForShadow(FileHandle);
}

EFI_PEI_FILE_HANDLE PeiCore::NewFileHandle() { return State->Peims.NewHandle(); }

EFI_STATUS PeiCore::Dispatch(EFI_PEIM_ENTRY_POINT2 Entry, EFI_PEI_FILE_HANDLE FileHandle) {
  // Installed is passed as it stands now, so the dispatcher can tell a dispatch before
  // InstallMemory from one after it.
  return State->Peims.Dispatch(Entry, FileHandle, ServicesPointer(), Installed);
}

void PeiCore::DispatchShadowed() {
  if (!Installed) {
    std::fprintf(stderr, "host core: PEIMs cannot run from memory before it is installed\n");
    std::abort();
  }
  State->Peims.DispatchShadowed(ServicesPointer());
}

void PeiCore::AnswerRegisterForShadow(EFI_STATUS Status) { State->ShadowAnswer = Status; }

}  // namespace host
