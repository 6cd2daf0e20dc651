// Access to the PEI services and the HOB list: how the services pointer is
// found, the HOB walk, GUID HOB lookup and creation, and the thin wrappers
// over LocatePpi, AllocatePages and AllocatePool. Nothing here keeps state:
// every call fetches the services pointer anew and every lookup walks the
// HOB list from its head.
#pragma once

#include "PiHob.h"
#include "PiPei.h"

// The PEI services pointer in force: the address of the cell that holds the
// pointer to the EFI_PEI_SERVICES table. On IA-32 the PEI core keeps it in
// the 4 bytes below the IDT base.
CONST EFI_PEI_SERVICES **GetPeiServices();

// The first HOB of the list, or null when GetHobList fails (an empty list).
EFI_HOB_GENERIC_HEADER *GetHobListHead();

// The first HOB from Start on (Start itself included) whose HobType is
// Type; null when the end of the list comes first, when Start is null, or
// at a malformed HOB (HobLength below 8), which ends the walk.
EFI_HOB_GENERIC_HEADER *GetNextHob(EFI_HOB_GENERIC_HEADER *Start, UINT16 Type);

// The HOB that follows Hob in the list, for going on with a search.
EFI_HOB_GENERIC_HEADER *HobAfter(EFI_HOB_GENERIC_HEADER *Hob);

// The first GUID HOB of the list whose Name is Guid; null if none. A GUID
// HOB too short to hold its Name is passed over.
EFI_HOB_GUID_TYPE *GetNextGuidHob(CONST EFI_GUID *Guid);

// The data of the first GUID HOB named Guid whose data holds at least
// MinimumLength bytes: a shorter one is treated as absent, and the walk goes
// on past it. Null if none.
VOID *GetGuidHobData(CONST EFI_GUID *Guid, UINT32 MinimumLength);

// The data of a GUID HOB (24 bytes past its start) and its length.
VOID *GuidHobData(EFI_HOB_GUID_TYPE *Hob);
UINT32 GuidHobDataLength(CONST EFI_HOB_GUID_TYPE *Hob);

// Creates a GUID HOB of DataLength data bytes (not cleared) through
// CreateHob and returns its data; null when CreateHob fails or when
// DataLength exceeds what a HOB can hold (65511 bytes), in which case
// CreateHob is not called.
VOID *BuildGuidHob(CONST EFI_GUID *Guid, UINT32 DataLength);

// LocatePpi for instance 0. Returns the status of LocatePpi: an error means
// no such PPI is installed. Descriptor and Ppi may be null.
EFI_STATUS LocateFirstPpi(CONST EFI_GUID *Guid, EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi);

// Pages of EfiRuntimeServicesData below 4 GB; 0 when Pages is 0 (the
// service is then not called) or when AllocatePages fails.
UINT32 AllocateRuntimePages(UINT32 Pages);

// PEI pool for one EFI_PEI_NOTIFY_DESCRIPTOR, not cleared; null when
// AllocatePool fails.
EFI_PEI_NOTIFY_DESCRIPTOR *AllocateNotifyDescriptor();

// Registers Notify as a callback notification on Guid, with a descriptor
// from the PEI pool that the core keeps; nothing is registered when the pool
// cannot supply one. The status of NotifyPpi is not looked at.
VOID RegisterNotifyCallback(CONST EFI_GUID *Guid, EFI_PEIM_NOTIFY_ENTRY_POINT Notify);
