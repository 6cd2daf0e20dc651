// The module's requests to the PEI core for PPIs, pages and pool.
#include "PeiServices.h"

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
