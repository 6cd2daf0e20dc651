// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SPI flash controller model. Both of its spaces are served a byte at a
// time from 32-bit registers, so accesses of any width and alignment see
// the little-endian bytes a PCI device would return.
#include "SpiController.h"

namespace host {
namespace {

constexpr uint32_t kCommandStatusOffset = 0x04;  // command u16, then status u16
constexpr uint32_t kBar0Offset = 0x10;
constexpr uint16_t kMemorySpaceEnable = 0x0002;

uint32_t AllOnes(uint8_t Width) { return Width >= 4 ? 0xFFFFFFFFu : (1u << (8 * Width)) - 1; }

uint8_t ByteOf(uint32_t Dword, uint32_t Offset) { return static_cast<uint8_t>(Dword >> (8 * (Offset & 3))); }

}  // namespace

bool SpiController::Claims(uint32_t Address) const {
  if (Address - kConfigBase < kConfigSize) {
    return true;
  }
  return RegisterBase() != 0 && Address - RegisterBase() < kRegisterWindowSize;
}

uint32_t SpiController::Read(uint32_t Address, uint8_t Width) {
  bool Config = Address - kConfigBase < kConfigSize;
  if (!Config && (Command & kMemorySpaceEnable) == 0) {
    return AllOnes(Width);
  }
  uint32_t Base = Config ? kConfigBase : RegisterBase();
  uint32_t Value = 0;
  for (uint8_t Byte = 0; Byte < Width; Byte++) {
    uint32_t Offset = Address - Base + Byte;
    uint32_t Dword = Config ? ConfigDword(Offset & ~3u) : RegisterDword(Offset & ~3u);
    Value |= static_cast<uint32_t>(ByteOf(Dword, Offset)) << (8 * Byte);
  }
  return Value;
}

void SpiController::Write(uint32_t Address, uint8_t Width, uint32_t Value) {
  // The registers behind BAR0 that the model has are read-only, so only
  // configuration space takes writes.
  if (Address - kConfigBase >= kConfigSize) {
    return;
  }
  // Each aligned dword the write touches takes its bytes with their enables,
  // as one configuration cycle would.
  for (uint8_t Byte = 0; Byte < Width;) {
    uint32_t Offset = Address - kConfigBase + Byte;
    uint32_t Aligned = Offset & ~3u;
    uint32_t Bytes = 0;
    uint32_t Enables = 0;
    for (; Byte < Width && ((Address - kConfigBase + Byte) & ~3u) == Aligned; Byte++) {
      uint32_t Shift = 8 * ((Address - kConfigBase + Byte) & 3);
      Bytes |= ((Value >> (8 * Byte)) & 0xFFu) << Shift;
      Enables |= 0xFFu << Shift;
    }
    WriteConfigDword(Aligned, Bytes, Enables);
  }
}

uint32_t SpiController::ConfigDword(uint32_t Offset) const {
  switch (Offset) {
    case kCommandStatusOffset:
      return Command | (static_cast<uint32_t>(Status) << 16);
    case kBar0Offset:
      return Bar0;
    default:
      return 0;
  }
}

void SpiController::WriteConfigDword(uint32_t Offset, uint32_t Bytes, uint32_t Enables) {
  switch (Offset) {
    case kCommandStatusOffset: {
      uint16_t CommandMask = static_cast<uint16_t>(Enables) & kCommandWritable;
      Command = static_cast<uint16_t>((Command & ~CommandMask) | (Bytes & CommandMask));
      Status = static_cast<uint16_t>(Status & ~(Bytes >> 16 & Enables >> 16 & kStatusWriteOneToClear));
      return;
    }
    case kBar0Offset:
      Bar0 = (Bar0 & ~Enables) | (Bytes & Enables);
      return;
    default:
      return;
  }
}

uint32_t SpiController::RegisterDword(uint32_t Offset) const { return Offset == kBiosRegionOffset ? BiosRegion : 0; }

}  // namespace host
