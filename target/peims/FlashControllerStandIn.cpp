// SPDX-License-Identifier: BSD-2-Clause-Patent
// Standing the flash controller up for the module's run and taking it down
// after, through the 0xCF8/0xCFC ports (see FlashControllerStandIn.h).
#include "FlashControllerStandIn.h"

#include "MachineAccess.h"

namespace {

constexpr UINT8 HostBridgeDevice = 0;
constexpr UINT8 PciExpressBarOffset = 0x60;    // the MCH's PCIEXBAR, low dword
constexpr UINT32 ModuleWindow = 0xE0000001;    // 0xE0000000, 256 MB, enabled
constexpr UINT8 ControllerDevice = 13;
constexpr UINT8 ControllerFunction = 2;
constexpr UINT8 CommandStatusOffset = 0x04;
constexpr UINT8 Bar0Offset = 0x10;
constexpr UINT32 ControllerBar0 = 0xD0000000;  // 16 MB aligned, above RAM, outside both windows
constexpr UINT32 BiosRegionOffset = 0x58;
constexpr UINT32 MemorySpaceEnable = 0x0002;

// The status half is written as 0, which leaves it as it is: its error bits
// clear only where a 1 is written.
VOID SetCommand(UINT32 Command) {
  PciWrite32(ControllerDevice, ControllerFunction, CommandStatusOffset, Command & 0xFFFF);
}

VOID ReportField(CONST CHAR8 *Name, UINT32 Value) {
  DebugText(" ");
  DebugText(Name);
  DebugText(" ");
  DebugHex(Value);
}

}  // namespace

VOID StandUpFlashController(CONST EFI_PEI_SERVICES **Services, CONST TARGET_SCENARIO *Block) {
  TARGET_CONTROLLER *Saved =
      static_cast<TARGET_CONTROLLER *>(CreateGuidHob(Services, &TargetControllerHobGuid, sizeof(TARGET_CONTROLLER)));
  if (Saved == NULL) return;
  Saved->SavedPciExpressBar = PciRead32(HostBridgeDevice, 0, PciExpressBarOffset);
  PciWrite32(HostBridgeDevice, 0, PciExpressBarOffset, 0);
  PciWrite32(HostBridgeDevice, 0, PciExpressBarOffset, ModuleWindow);
  Saved->Moved = 1;
  PciWrite32(ControllerDevice, ControllerFunction, Bar0Offset, ControllerBar0);
  SetCommand(MemorySpaceEnable);
  MmioWrite32(ControllerBar0 + BiosRegionOffset, Block->BiosRegionRegister);
  SetCommand(Block->ControllerCommand);
}

VOID TakeDownFlashController(CONST EFI_PEI_SERVICES **Services) {
  TARGET_CONTROLLER *Saved = static_cast<TARGET_CONTROLLER *>(FindGuidHob(Services, &TargetControllerHobGuid));
  if (Saved == NULL || !Saved->Moved) return;
  UINT32 CommandStatus = PciRead32(ControllerDevice, ControllerFunction, CommandStatusOffset);
  SetCommand(CommandStatus & 0xFFFF & ~MemorySpaceEnable);
  UINT32 DecodingOff = MmioRead32(ControllerBar0 + BiosRegionOffset);
  SetCommand(CommandStatus & 0xFFFF);
  DebugText("flash_controller");
  ReportField("command", CommandStatus & 0xFFFF);
  ReportField("status", CommandStatus >> 16);
  ReportField("decoding_off_read", DecodingOff);
  DebugNewLine();
  PciWrite32(HostBridgeDevice, 0, PciExpressBarOffset, 0);
  PciWrite32(HostBridgeDevice, 0, PciExpressBarOffset, Saved->SavedPciExpressBar);
  Saved->Moved = 0;
}
