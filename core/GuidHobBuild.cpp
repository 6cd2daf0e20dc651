// Creating a GUID HOB through the PEI core's CreateHob.
#include "MemoryBytes.h"
#include "PeiServices.h"

VOID *BuildGuidHob(CONST EFI_GUID *Guid, UINT32 DataLength) {
  // HobLength is 16 bits: refuse before the sum can be truncated.
  if (DataLength > MAX_GUID_HOB_DATA_LENGTH) {
    return NULL;
  }
  CONST EFI_PEI_SERVICES **Services = GetPeiServices();
  VOID *Hob = NULL;
  UINT16 HobLength = static_cast<UINT16>(DataLength + sizeof(EFI_HOB_GUID_TYPE));
  if (EFI_ERROR((*Services)->CreateHob(Services, EFI_HOB_TYPE_GUID_EXTENSION, HobLength, &Hob))) {
    return NULL;
  }
  EFI_HOB_GUID_TYPE *GuidHob = static_cast<EFI_HOB_GUID_TYPE *>(Hob);
  CopyBytes(&GuidHob->Name, Guid, sizeof(EFI_GUID));
  return GuidHob + 1;
}
