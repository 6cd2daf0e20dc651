// SPDX-License-Identifier: BSD-2-Clause-Patent
// The layout capsule that `convert` writes, and in whose body the tool runs
// the conversion: a header of kLayoutCapsuleHeaderSize bytes, the 0x1C-byte
// EFI_CAPSULE_HEADER (CapsuleGuid LayoutCapsuleGuid, HeaderSize 0x20, Flags
// 0x00050000 = PERSIST_ACROSS_RESET | INITIATE_RESET, CapsuleImageSize 0x20
// + 0x1680000) and 4 zero bytes, then room for the combined body. The module never writes the
// header, only the body.
#pragma once

#include <cstdint>

#include "Guids.h"
#include "ModuleRecords.h"
#include "PiFirmware.h"

namespace capsuleprep {

constexpr uint32_t kLayoutCapsuleHeaderSize = 0x20;
constexpr uint32_t kLayoutCapsuleFlags = CAPSULE_FLAGS_PERSIST_ACROSS_RESET | CAPSULE_FLAGS_INITIATE_RESET;
constexpr uint32_t kLayoutCapsuleSize = kLayoutCapsuleHeaderSize + COMBINED_BODY_SIZE;

// The header of the layout capsule that `convert` prepares.
inline EFI_CAPSULE_HEADER LayoutCapsuleHeader() {
  return {LayoutCapsuleGuid, kLayoutCapsuleHeaderSize, kLayoutCapsuleFlags, kLayoutCapsuleSize};
}

}  // namespace capsuleprep
