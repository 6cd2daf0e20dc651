// SPDX-License-Identifier: BSD-2-Clause-Patent
// The module's entry point and its two passes. The PEI dispatcher calls the
// entry point twice: in place before permanent memory is installed, and again
// from memory; the status of RegisterForShadow tells the two calls apart.
#pragma once

#include "PiPei.h"

// The PEIM entry point. Returns EFI_SUCCESS on every path.
extern "C" EFI_STATUS EFIAPI ModuleEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

// Before memory: Phase 1, and BOOT_ON_FLASH_UPDATE when the CMOS capsule
// marker is present. Returns EFI_SUCCESS.
EFI_STATUS PreMemoryPass();

// After memory: Phase 2, the signal PPI, capsule intake, and the image-address
// fix-up registered when intake succeeds. Returns EFI_SUCCESS.
EFI_STATUS PostMemoryPass();
