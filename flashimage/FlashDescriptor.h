// SPDX-License-Identifier: BSD-2-Clause-Patent
// The flash descriptor at the start of a 16 MB flash image: whether the
// image carries one, and the BIOS region word it holds (base and limit in
// 4 KB units, 16-bit fields with no special value, unlike the controller's
// register).
#pragma once

#include "MachineAccess.h"
#include "UnalignedAccess.h"

constexpr UINT32 FLASH_DESCRIPTOR_SIGNATURE = 0x0FF0A55A;
constexpr UINT32 FLASH_DESCRIPTOR_SIGNATURE_OFFSET = 0x10;
constexpr UINT32 FLASH_DESCRIPTOR_BIOS_REGION_OFFSET = 0x44;

inline BOOLEAN HasFlashDescriptor(UINT32 Image) {
  return ReadUnaligned32(AddressToPointer<CONST VOID>(Image + FLASH_DESCRIPTOR_SIGNATURE_OFFSET)) ==
         FLASH_DESCRIPTOR_SIGNATURE;
}

inline UINT32 DescriptorBiosRegionWord(UINT32 Image) {
  return ReadUnaligned32(AddressToPointer<CONST VOID>(Image + FLASH_DESCRIPTOR_BIOS_REGION_OFFSET));
}
