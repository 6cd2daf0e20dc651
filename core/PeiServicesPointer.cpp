// Finding the PEI services pointer through the IDT: the PEI core of an IA-32
// platform stores the pointer in the 4 bytes just below the IDT base.
#include "MachineAccess.h"
#include "PeiServices.h"

CONST EFI_PEI_SERVICES **GetPeiServices() {
  UINT32 CellAddress = *AddressToPointer<UINT32>(ReadIdtrBase() - 4);
  return AddressToPointer<CONST EFI_PEI_SERVICES *>(CellAddress);
}
