// Registering one of the module's callbacks with the PEI core.
#include "PeiServices.h"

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
