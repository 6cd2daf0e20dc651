// SPDX-License-Identifier: BSD-2-Clause-Patent
// The module's requests to the PEI core for PPIs, notifications, pages and
// pool, and the services pointer they all go through: the PEI core of an
// IA-32 platform stores it in the 4 bytes just below the IDT base.
#include "PeiServicesLib.h"

#include "AddressRange.h"
#include "MachineAccess.h"

CONST EFI_PEI_SERVICES **GetPeiServices() {
  UINT32 CellAddress = *AddressToPointer<UINT32>(ReadIdtrBase() - 4);
  return AddressToPointer<CONST EFI_PEI_SERVICES *>(CellAddress);
}

EFI_STATUS LocateFirstPpi(CONST EFI_GUID *Guid, EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi) {
  CONST EFI_PEI_SERVICES **Services = GetPeiServices();
  return (*Services)->LocatePpi(Services, Guid, 0, Descriptor, Ppi);
}

UINT32 AllocateRuntimePages(UINT32 Pages) {
  if (Pages == 0) {
    return 0;
  }
  CONST EFI_PEI_SERVICES **Services = GetPeiServices();
  EFI_PHYSICAL_ADDRESS Address = 0;
  if (EFI_ERROR((*Services)->AllocatePages(Services, EfiRuntimeServicesData, Pages, &Address))) {
    return 0;
  }
  // Pages that end above 4 GB have no 32-bit address the module could use:
  // their low half would name other memory.
  if (!RangeWithin4G(Address, static_cast<UINT64>(Pages) * EFI_PAGE_SIZE)) {
    return 0;
  }
  return static_cast<UINT32>(Address);
}

EFI_PEI_NOTIFY_DESCRIPTOR *AllocateNotifyDescriptor() {
  CONST EFI_PEI_SERVICES **Services = GetPeiServices();
  VOID *Buffer = NULL;
  if (EFI_ERROR((*Services)->AllocatePool(Services, sizeof(EFI_PEI_NOTIFY_DESCRIPTOR), &Buffer))) {
    return NULL;
  }
  return static_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(Buffer);
}

VOID RegisterNotifyCallback(CONST EFI_GUID *Guid, EFI_PEIM_NOTIFY_ENTRY_POINT Notify) {
  EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor = AllocateNotifyDescriptor();
  if (Descriptor == NULL) {
    return;
  }
  Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor->Guid = const_cast<EFI_GUID *>(Guid);
  Descriptor->Notify = Notify;
  CONST EFI_PEI_SERVICES **Services = GetPeiServices();
  (*Services)->NotifyPpi(Services, Descriptor);
}
