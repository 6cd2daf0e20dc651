// SPDX-License-Identifier: BSD-2-Clause-Patent
// Model of the SPI flash controller: its PCI configuration space (bus 0,
// device 13, function 2) at 0xE006A000 with the command and status
// registers and BAR0, and its memory-mapped registers at BAR0, of which the
// BIOS region register sits at +0x58. The registers at BAR0 answer only
// while memory space is enabled (command bit 1); otherwise reads return all
// ones, as an unclaimed PCI read does. The only register modelled there is
// the BIOS region register, which is read-only; the rest of the window
// reads 0 and ignores writes, as do configuration registers other than
// command, status and BAR0.
//
// Command and status behave as a PCI function's do (as QEMU's functions
// showed under OVMF): only the command bits the function implements take a
// write (I/O and memory space, bus master, SERR#, interrupt disable; the
// others read 0), and the status register is read-only but for its error
// bits, which a write of 1 clears. So a dword write of command and status
// back as they were read clears every error bit that was latched.
#pragma once

#include <cstdint>
#include <optional>

namespace host {

class SpiController {
 public:
  static constexpr uint32_t kConfigBase = 0xE006A000;
  static constexpr uint32_t kConfigSize = 0x1000;
  static constexpr uint32_t kRegisterWindowSize = 0x1000;
  static constexpr uint32_t kBiosRegionOffset = 0x58;
  static constexpr uint16_t kCommandWritable = 0x0507;
  // Master data parity error, signalled and received target abort,
  // received master abort, signalled system error, detected parity error.
  static constexpr uint16_t kStatusWriteOneToClear = 0xF900;

  // Whether an address belongs to the controller (config space or, with
  // BAR0 programmed, its register window), and the accesses themselves.
  bool Claims(uint32_t Address) const;
  uint32_t Read(uint32_t Address, uint8_t Width);
  void Write(uint32_t Address, uint8_t Width, uint32_t Value);

  // Host-side settings, not logged, taken as they are (a status with error
  // bits latched, say).
  uint16_t Command = 0x0000;
  uint16_t Status = 0x0000;
  uint32_t Bar0 = 0xFE010000;
  uint32_t BiosRegion = 0x0FFF0000;

 private:
  uint32_t RegisterBase() const { return Bar0 & 0xFFFFF000; }
  // The aligned 32-bit registers, by offset from the start of their space.
  uint32_t ConfigDword(uint32_t Offset) const;
  // A write of the Enables bytes of Bytes to the dword at Offset.
  void WriteConfigDword(uint32_t Offset, uint32_t Bytes, uint32_t Enables);
  uint32_t RegisterDword(uint32_t Offset) const;
};

}  // namespace host
