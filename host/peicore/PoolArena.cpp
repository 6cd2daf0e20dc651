// SPDX-License-Identifier: BSD-2-Clause-Patent
// Handing out guarded pool blocks from the pool arena, bottom-up.
#include "PoolArena.h"

#include "PhysicalMemory.h"

namespace host {

PoolArena::PoolArena(PhysicalMemory &Memory, uint32_t Base, uint32_t Size)
    : Mem(Memory), Next(Base), End(static_cast<uint64_t>(Base) + Size) {}

std::optional<uint32_t> PoolArena::Take(uint64_t Size) {
  if (Size > End - Next) {
    return std::nullopt;
  }
  uint64_t Pages = (Size + kPageSize - 1) / kPageSize;
  uint64_t Needed = (Pages + 1) * kPageSize;  // the block's pages and the guard page above
  if (Needed > End - Next) {
    return std::nullopt;
  }
  uint64_t BlockEnd = Next + Pages * kPageSize;
  Mem.DeclareRam(static_cast<uint32_t>(Next), Pages * kPageSize);
  Next += Needed;
  return static_cast<uint32_t>(BlockEnd - ((Size + 7) & ~uint64_t{7}));
}

}  // namespace host
