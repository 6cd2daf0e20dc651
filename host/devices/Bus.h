// SPDX-License-Identifier: BSD-2-Clause-Patent
// The record of every device access the module makes, in order: I/O port
// and memory-mapped register reads and writes with their widths and values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

enum class AccessSpace { Io, Mmio };
enum class AccessKind { Read, Write };

struct BusAccess {
  AccessSpace Space;
  AccessKind Kind;
  uint32_t Address;  // port number or physical address
  uint8_t Width;     // in bytes: 1, 2 or 4
  uint32_t Value;    // the value read or written
  bool operator==(const BusAccess &) const = default;
};

// For test failure messages: "io read8 0x70 = 0x80", "mmio write16 0xE006A004 = 0x0002".
std::string Describe(const BusAccess &Access);

// Shorthands for expected logs in tests.
BusAccess IoRead(uint16_t Port, uint8_t Value);
BusAccess IoWrite(uint16_t Port, uint8_t Value);
BusAccess MmioRead(uint32_t Address, uint8_t Width, uint32_t Value);
BusAccess MmioWrite(uint32_t Address, uint8_t Width, uint32_t Value);

using BusLog = std::vector<BusAccess>;

}  // namespace host
