// SPDX-License-Identifier: BSD-2-Clause-Patent
// The scenario block of a target run: what the runner (the target stage, or
// `capsuleprep boot --target ovmf`) places in guest RAM with QEMU's loader
// device before reset, and the helper PEIMs read. Plain data: the helpers
// and the host-side runners share this header.
#pragma once

#include "Base.h"

// Where the runner places the block, and the capsule.
constexpr UINT32 TARGET_SCENARIO_ADDRESS = 0x1F000000;
constexpr UINT32 TARGET_CAPSULE_ADDRESS = 0x20000000;
constexpr UINT32 TARGET_SCENARIO_SIGNATURE = 0x53545043;  // "CPTS"

constexpr UINT32 SCENARIO_CMOS_MARKER = 0x1;        // write the capsule marker to CMOS
constexpr UINT32 SCENARIO_CAPSULE_HOB = 0x2;        // describe the capsule in a capsule HOB
constexpr UINT32 SCENARIO_IMAGE_ADDRESS_HOB = 0x4;  // create the image-address HOB
constexpr UINT32 SCENARIO_FLASH_CONTROLLER = 0x8;   // stand the flash controller up for the module's run
constexpr UINT32 SCENARIO_FULL_FLASH_IMAGE_PPI = 0x10;  // install the FullFlashImage PPI
constexpr UINT32 SCENARIO_HOLD_AT_END = 0x20;       // halt after the report instead of ending QEMU

#pragma pack(push, 1)
struct TARGET_SCENARIO {
  UINT32 Signature;
  UINT32 Flags;
  UINT32 CmosMarker;      // the address the marker names
  UINT32 CapsuleAddress;  // where the runner loaded the capsule
  UINT64 CapsuleLength;   // the capsule HOB's Length
  UINT64 ImageAddress;    // what the image-address HOB holds at first
  UINT32 RelocationTriggers;  // installs of the Master Boot Mode PPI after the module
  UINT32 FixupTriggers;       // installs of the fix-up trigger PPI
  UINT32 BiosRegionRegister;  // the value at the controller's BAR0 + 0x58
  UINT32 ControllerCommand;   // the controller's command register as the module finds it
};
#pragma pack(pop)

static_assert(sizeof(TARGET_SCENARIO) == 48, "the runners write the block as 48 bytes");
