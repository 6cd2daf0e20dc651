// SPDX-License-Identifier: BSD-2-Clause-Patent
// Dispatching PEIMs before and after memory, and RegisterForShadow's
// answers.
#include "PeimDispatcher.h"

#include <cstdio>
#include <cstdlib>

namespace host {

EFI_PEI_FILE_HANDLE PeimDispatcher::NewHandle() { return &Peims.emplace_back(); }

EFI_STATUS PeimDispatcher::Dispatch(EFI_PEIM_ENTRY_POINT2 Entry, EFI_PEI_FILE_HANDLE Handle,
                                    CONST EFI_PEI_SERVICES **Services, bool MemoryInstalled) {
  if (Entry == nullptr) {
    std::fprintf(stderr, "host core: dispatch of a PEIM without an entry point\n");
    std::abort();
  }
  Peim *Known = Find(Handle);
  if (Known != nullptr) {
    Known->Entry = Entry;
  }
  EFI_STATUS Status = Call(Entry, Handle, Services);
  if (MemoryInstalled && Known != nullptr && Known->Registered && !Known->Shadowed) {
    Known->Shadowed = true;
    Status = Call(Entry, Handle, Services);
  }
  return Status;
}

EFI_STATUS PeimDispatcher::Call(EFI_PEIM_ENTRY_POINT2 Entry, EFI_PEI_FILE_HANDLE Handle,
                                CONST EFI_PEI_SERVICES **Services) {
  EFI_PEI_FILE_HANDLE Outer = Current;
  Current = Handle;
  EFI_STATUS Status = Entry(Handle, Services);
  Current = Outer;
  return Status;
}

EFI_STATUS PeimDispatcher::RegisterForShadow(EFI_PEI_FILE_HANDLE Handle) {
  Peim *Known = Find(Handle);
  if (Known == nullptr || Handle != Current) {
    return EFI_NOT_FOUND;
  }
  if (Known->Registered) {
    return EFI_ALREADY_STARTED;
  }
  Known->Registered = true;
  Registrations.push_back(Known);
  return EFI_SUCCESS;
}

void PeimDispatcher::DispatchShadowed(CONST EFI_PEI_SERVICES **Services) {
  for (size_t Index = 0, Count = Registrations.size(); Index < Count; Index++) {
    Peim *Registered = Registrations[Index];
    if (!Registered->Shadowed) {
      Registered->Shadowed = true;
      Call(Registered->Entry, Registered, Services);
    }
  }
}

PeimDispatcher::Peim *PeimDispatcher::Find(EFI_PEI_FILE_HANDLE Handle) {
  for (Peim &Candidate : Peims) {
    if (&Candidate == Handle) {
      return &Candidate;
    }
  }
  return nullptr;
}

}  // namespace host
