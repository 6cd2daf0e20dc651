// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image-address fix-up: on a flash-update boot, points another module's
// image-address HOB at the incoming flash image that the update-state record
// names.
#pragma once

#include "PiPei.h"

// The callback of the notification on FixupTriggerPpiGuid. Reads none of its
// arguments and returns EFI_SUCCESS. The HOB is left as it is unless the boot
// mode is BOOT_ON_FLASH_UPDATE, the first image-address HOB that holds an
// 8-byte address holds a nonzero one, and the record has reached Phase 2 with an image recorded
// by intake or relocation.
EFI_STATUS EFIAPI FixupImageAddressNotify(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                          VOID *Ppi);
