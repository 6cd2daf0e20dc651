// SPDX-License-Identifier: BSD-2-Clause-Patent
// The module's access to the PEI services: how the services pointer is
// found, and the thin wrappers over LocatePpi, NotifyPpi, AllocatePages and
// AllocatePool. Nothing here keeps state: every call fetches the services
// pointer anew.
#pragma once

#include "PiPei.h"

// The PEI services pointer in force: the address of the cell that holds the
// pointer to the EFI_PEI_SERVICES table. On IA-32 the PEI core keeps it in
// the 4 bytes below the IDT base.
CONST EFI_PEI_SERVICES **GetPeiServices();

// LocatePpi for instance 0. Returns the status of LocatePpi: an error means
// no such PPI is installed. Descriptor and Ppi may be null.
EFI_STATUS LocateFirstPpi(CONST EFI_GUID *Guid, EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi);

// Pages of EfiRuntimeServicesData that end within 4 GB; 0 when Pages is 0
// (the service is then not called), when AllocatePages fails, or when the
// pages it gives would end above 4 GB (they are not given back: PEI memory
// is never freed).
UINT32 AllocateRuntimePages(UINT32 Pages);

// PEI pool for one EFI_PEI_NOTIFY_DESCRIPTOR, not cleared; null when
// AllocatePool fails.
EFI_PEI_NOTIFY_DESCRIPTOR *AllocateNotifyDescriptor();

// Registers Notify as a callback notification on Guid, with a descriptor
// from the PEI pool that the core keeps; nothing is registered when the pool
// cannot supply one. The status of NotifyPpi is not looked at.
VOID RegisterNotifyCallback(CONST EFI_GUID *Guid, EFI_PEIM_NOTIFY_ENTRY_POINT Notify);
