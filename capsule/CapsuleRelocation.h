// SPDX-License-Identifier: BSD-2-Clause-Patent
// Capsule relocation: copies a flash-image capsule into pages 0x680000 bytes
// larger, points the capsule HOB at the copy (CapsuleImageSize + 0x680000
// bytes), has the copy's body built as the combined body, and records where
// the incoming flash image lies.
#pragma once

#include "PiPei.h"

// The pages that hold CapsuleImageSize bytes plus the layout image.
UINT32 RelocationPageCount(UINT32 CapsuleImageSize);

// The callback of the notification on RelocationTriggerPpiGuid. Reads none
// of its arguments. Returns:
// - EFI_NOT_FOUND when no capsule HOB holds a flash-image capsule (a HOB
//   whose range runs past 4 GB is passed over unread), or when there is no
//   update-state record to record the relocation in;
// - EFI_INVALID_PARAMETER for a flash-image capsule the module refuses (a
//   HeaderSize below the header, a CapsuleImageSize beyond the HOB's Length
//   or without room for HeaderSize and the 16 MB image, or too large to grow
//   by the layout image), before anything is allocated;
// - EFI_OUT_OF_RESOURCES when the pages cannot be allocated, or when the
//   pages the core hands out meet the incoming capsule; nothing is written
//   then, and the capsule HOB and the record stay as they were;
// - EFI_SUCCESS otherwise, also when the conversion fails, and when the
//   capsule was relocated already, which a second trigger leaves as it is.
EFI_STATUS EFIAPI RelocateCapsuleNotify(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                        VOID *Ppi);
