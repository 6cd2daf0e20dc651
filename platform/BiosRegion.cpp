// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading the BIOS region register of the SPI flash controller (PCI bus 0,
// device 13, function 2, through memory-mapped configuration space). The
// register sits in the controller's memory space at BAR0 + 0x58, so memory
// space is enabled for the duration of one read and the command register
// restored afterwards.
#include "BiosRegion.h"

#include "MachineAccess.h"

namespace {

constexpr UINT32 CommandRegister = 0xE006A004;        // u16; with status, a u32
constexpr UINT32 Bar0Register = 0xE006A010;           // u32
constexpr UINT32 Bar0AddressMask = 0xFFFFF000;
constexpr UINT16 MemorySpaceEnable = 0x0002;
constexpr UINT32 BiosRegionRegisterOffset = 0x58;

// The controller's fields are 15 bits wide and count 4 KB blocks; all ones
// means the field is not programmed and reads as 0.
constexpr UINT32 RegionFieldMask = 0x7FFF;
constexpr UINT32 LimitFieldShift = 16;
constexpr UINT32 BlockShift = 12;

UINT32 ReadBiosRegionRegister() {
  UINT32 Bar = MmioRead32(Bar0Register) & Bar0AddressMask;
  UINT16 SavedCommand = MmioRead16(CommandRegister);
  MmioWrite16(CommandRegister, static_cast<UINT16>(MmioRead16(CommandRegister) | MemorySpaceEnable));
  UINT32 Region = MmioRead32(Bar + BiosRegionRegisterOffset);
  MmioWrite16(CommandRegister, SavedCommand);
  return Region;
}

UINT32 DecodeRegionField(UINT32 Field) {
  Field &= RegionFieldMask;
  if (Field == RegionFieldMask) {
    Field = 0;
  }
  return Field << BlockShift;
}

}  // namespace

UINT32 GetBiosRegionBase() { return DecodeRegionField(ReadBiosRegionRegister()); }

UINT32 GetBiosRegionLimit() { return DecodeRegionField(ReadBiosRegionRegister() >> LimitFieldShift); }

UINT32 SaveFlashControllerCommandStatus() { return MmioRead32(CommandRegister); }

VOID RestoreFlashControllerCommandStatus(UINT32 Saved) { MmioWrite32(CommandRegister, Saved); }

UINT32 GetBootPartitionOffset() {
  UINT32 Saved = SaveFlashControllerCommandStatus();
  UINT32 Base = GetBiosRegionBase();
  UINT32 Limit = GetBiosRegionLimit();
  UINT32 Offset = (Limit + 0xFFF - Base + 1) >> 1;
  RestoreFlashControllerCommandStatus(Saved);
  return Offset;
}
