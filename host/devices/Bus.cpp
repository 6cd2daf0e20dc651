// SPDX-License-Identifier: BSD-2-Clause-Patent
// Readable descriptions of recorded device accesses, and the shorthands that
// tests use to write the accesses they expect.
#include "Bus.h"

#include <cstdio>

namespace host {

std::string Describe(const BusAccess &Access) {
  const char *Space = Access.Space == AccessSpace::Io ? "io" : "mmio";
  const char *Kind = Access.Kind == AccessKind::Read ? "read" : "write";
  char Text[64];
  if (Access.Space == AccessSpace::Io) {
    std::snprintf(Text, sizeof(Text), "%s %s%d 0x%X = 0x%0*X", Space, Kind, Access.Width * 8, Access.Address,
                  Access.Width * 2, Access.Value);
  } else {
    std::snprintf(Text, sizeof(Text), "%s %s%d 0x%08X = 0x%0*X", Space, Kind, Access.Width * 8, Access.Address,
                  Access.Width * 2, Access.Value);
  }
  return Text;
}

BusAccess IoRead(uint16_t Port, uint8_t Value) { return {AccessSpace::Io, AccessKind::Read, Port, 1, Value}; }

BusAccess IoWrite(uint16_t Port, uint8_t Value) { return {AccessSpace::Io, AccessKind::Write, Port, 1, Value}; }

BusAccess MmioRead(uint32_t Address, uint8_t Width, uint32_t Value) {
  return {AccessSpace::Mmio, AccessKind::Read, Address, Width, Value};
}

BusAccess MmioWrite(uint32_t Address, uint8_t Width, uint32_t Value) {
  return {AccessSpace::Mmio, AccessKind::Write, Address, Width, Value};
}

}  // namespace host
