// PPIs from the host side: installed as another module would install them,
// and the notifications the module registered.
#include "PeiCoreState.h"

namespace host {

void PeiCore::InstallPpi(const EFI_GUID &Guid, void *Ppi) {
  Impl::HostPpi &Installed = State->HostPpis.emplace_back();
  Installed.Guid = Guid;
  Installed.Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Installed.Guid, Ppi};
  State->Ppis.Install(&Installed.Descriptor, ServicesPointer());
}

bool PeiCore::IsPpiInstalled(const EFI_GUID &Guid) const { return State->Ppis.IsInstalled(Guid); }

std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR *> PeiCore::Notifications() const {
  return State->Ppis.Notifications();
}

}  // namespace host
