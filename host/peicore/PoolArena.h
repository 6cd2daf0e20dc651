// SPDX-License-Identifier: BSD-2-Clause-Patent
// PEI pool of the stand-in core: every allocation gets pages of its own in
// the pool arena, and its block ends within 8 bytes of an inaccessible page.
#pragma once

#include <cstdint>
#include <optional>

namespace host {

class PhysicalMemory;

class PoolArena {
 public:
  PoolArena(PhysicalMemory &Memory, uint32_t Base, uint32_t Size);
  // The address of a block of Size bytes (8-byte aligned, ending at most 7
  // bytes before a guard page); nothing when the arena is used up.
  std::optional<uint32_t> Take(uint64_t Size);

 private:
  friend class MachineSnapshot;
  PhysicalMemory &Mem;
  uint64_t Next;
  uint64_t End;
};

}  // namespace host
