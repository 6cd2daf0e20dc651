// SPDX-License-Identifier: BSD-2-Clause-Patent
// The stand-in core's PPI database: installed PPI descriptors and
// registered notify descriptors, both kept as the caller's own pointers,
// and the callback notifications that join them.
#pragma once

#include <cstddef>
#include <vector>

#include "PiPei.h"

namespace host {

class PpiDatabase {
 public:
  // A descriptor list runs to the descriptor flagged TERMINATE_LIST. A list
  // with a descriptor that is not a PPI (or a notification of no type) is
  // refused whole with EFI_INVALID_PARAMETER. Callbacks run before the call
  // returns: on install for the notifications already registered, on
  // registration for the PPIs already installed. Dispatch notifications are
  // kept but never run. Callbacks may call back into the database.
  EFI_STATUS Install(CONST EFI_PEI_PPI_DESCRIPTOR *List, CONST EFI_PEI_SERVICES **Services);
  EFI_STATUS Notify(CONST EFI_PEI_NOTIFY_DESCRIPTOR *List, CONST EFI_PEI_SERVICES **Services);
  // The Instance-th installed PPI of Guid (from 0); EFI_NOT_FOUND if none.
  EFI_STATUS Locate(CONST EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi) const;

  bool IsInstalled(const EFI_GUID &Guid) const;
  const std::vector<CONST EFI_PEI_NOTIFY_DESCRIPTOR *> &Notifications() const { return Notifies; }

 private:
  // Runs the callbacks of notifications [NotifyFirst, NotifyLast) for the
  // PPIs [PpiFirst, PpiLast), notification by notification.
  void RunCallbacks(size_t NotifyFirst, size_t NotifyLast, size_t PpiFirst, size_t PpiLast,
                    CONST EFI_PEI_SERVICES **Services) const;

  std::vector<CONST EFI_PEI_PPI_DESCRIPTOR *> Installed;
  std::vector<CONST EFI_PEI_NOTIFY_DESCRIPTOR *> Notifies;
};

}  // namespace host
