// SPDX-License-Identifier: BSD-2-Clause-Patent
// The stand-in core's view of PEIMs: the file handles it hands out, the PEIM
// being dispatched, and the PEIMs registered for shadowing, which are
// called again from memory once it is installed.
#pragma once

#include <deque>
#include <vector>

#include "PiPei.h"

namespace host {

class PeimDispatcher {
 public:
  EFI_PEI_FILE_HANDLE NewHandle();
  // Calls Entry with Handle as the PEIM being dispatched. With memory
  // installed, a PEIM that registers for shadowing in that call is called
  // again at once, from memory, as a PI core does; the status is then the
  // second call's.
  EFI_STATUS Dispatch(EFI_PEIM_ENTRY_POINT2 Entry, EFI_PEI_FILE_HANDLE Handle,
                      CONST EFI_PEI_SERVICES **Services, bool MemoryInstalled);
  // EFI_NOT_FOUND for a handle that was not handed out or is not the PEIM
  // being dispatched; EFI_SUCCESS on its first call, which registers it;
  // EFI_ALREADY_STARTED once it is registered.
  EFI_STATUS RegisterForShadow(EFI_PEI_FILE_HANDLE Handle);
  // Calls every registered PEIM not yet called from memory, in the order
  // they registered.
  void DispatchShadowed(CONST EFI_PEI_SERVICES **Services);

 private:
  struct Peim {
    EFI_PEIM_ENTRY_POINT2 Entry = nullptr;
    bool Registered = false;
    bool Shadowed = false;
  };
  Peim *Find(EFI_PEI_FILE_HANDLE Handle);
  EFI_STATUS Call(EFI_PEIM_ENTRY_POINT2 Entry, EFI_PEI_FILE_HANDLE Handle, CONST EFI_PEI_SERVICES **Services);

  std::deque<Peim> Peims;  // a handle is the address of its record
  std::vector<Peim *> Registrations;
  EFI_PEI_FILE_HANDLE Current = nullptr;
};

}  // namespace host
