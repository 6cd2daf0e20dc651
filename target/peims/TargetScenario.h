// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the helper PEIMs of the target stage share: the scenario block that
// the runner loads into guest RAM before reset, the marks HOB in which they
// keep time stamps from one call to the next, and the small services they
// all use (HOB walk and creation, the TSC, the debug port, ending QEMU).
// The helpers stand in for the platform around the module; they are built
// like the module (freestanding, no writable static data) and may run in
// place before memory.
#pragma once

#include "PiHob.h"
#include "PiPei.h"
#include "TargetScenarioBlock.h"

// Time stamps, kept in a GUID HOB so that they survive the move of the HOB
// list into memory.
enum TARGET_MARK : UINT32 {
  MarkSetupFirstCall,    // the platform helper's first call ends
  MarkProbeFirstCall,    // the in-place probe's first call begins
  MarkSetupSecondCall,   // the platform helper's second call
  MarkProbeSecondCall,   // the in-place probe's second call
  MarkTriggersBegin,     // the trigger helper begins
  MarkTriggersEnd,       // the trigger helper has installed every trigger
  TARGET_MARK_COUNT
};

struct TARGET_MARKS {
  UINT64 Tsc[TARGET_MARK_COUNT];
};

// {B555D00C-D2AA-4FA6-8DA0-FF651C8470DD}
inline constexpr EFI_GUID TargetMarksHobGuid = {
    0xB555D00C, 0xD2AA, 0x4FA6, {0x8D, 0xA0, 0xFF, 0x65, 0x1C, 0x84, 0x70, 0xDD}};

// What the platform helper saved when it moved the PCI Express
// configuration window for the module's run, so that the report helper can
// put it back.
struct TARGET_CONTROLLER {
  UINT32 SavedPciExpressBar;  // the MCH's PCIEXBAR low dword as OVMF left it
  UINT32 Moved;               // nonzero once the window was moved
};

// {6C0F2E5B-93D1-4E0A-9B8E-2F4D51A7C3E9}
inline constexpr EFI_GUID TargetControllerHobGuid = {
    0x6C0F2E5B, 0x93D1, 0x4E0A, {0x9B, 0x8E, 0x2F, 0x4D, 0x51, 0xA7, 0xC3, 0xE9}};

// The scenario, or null when the block is not there.
CONST TARGET_SCENARIO *Scenario();

UINT64 ReadTsc();

// The HOB list walk: the first HOB, the one after Hob; null at the end of
// the list (or at a malformed HOB).
EFI_HOB_GENERIC_HEADER *FirstHob(CONST EFI_PEI_SERVICES **Services);
EFI_HOB_GENERIC_HEADER *NextHob(EFI_HOB_GENERIC_HEADER *Hob);
// Hob's data if it is a GUID HOB named Guid, else null.
VOID *GuidHobData(EFI_HOB_GENERIC_HEADER *Hob, CONST EFI_GUID *Guid);
// The data of the first GUID HOB named Guid, or null.
VOID *FindGuidHob(CONST EFI_PEI_SERVICES **Services, CONST EFI_GUID *Guid);
// A new HOB of Length bytes (header included), or null.
VOID *CreateHob(CONST EFI_PEI_SERVICES **Services, UINT16 Type, UINT16 Length);
// A new GUID HOB with DataLength data bytes, cleared; its data, or null.
VOID *CreateGuidHob(CONST EFI_PEI_SERVICES **Services, CONST EFI_GUID *Guid, UINT16 DataLength);

// Records the TSC as Mark in the marks HOB, if there is one.
VOID SetMark(CONST EFI_PEI_SERVICES **Services, TARGET_MARK Mark);

// Text on QEMU's debug console (port 0x402).
VOID DebugText(CONST CHAR8 *Text);
VOID DebugHex(UINT64 Value);  // 0x-prefixed, no leading zeros
VOID DebugNewLine();

// PCI configuration space through the 0xCF8/0xCFC ports, which work
// wherever the PCI Express window lies: bus 0, Device, Function, a dword
// at Offset (4-byte aligned).
UINT32 PciRead32(UINT8 Device, UINT8 Function, UINT8 Offset);
VOID PciWrite32(UINT8 Device, UINT8 Function, UINT8 Offset, UINT32 Value);

// Ends the QEMU run (isa-debug-exit at port 0xF4: exit status 33).
[[noreturn]] VOID EndRun();
