// SPDX-License-Identifier: BSD-2-Clause-Patent
// The stand-in core's HOB list in its fixed area of simulated RAM: the PHIT
// HOB first, the end HOB last, and every new HOB written where the end HOB
// was. The area ends against an inaccessible page.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "PiHob.h"

namespace host {

class PhysicalMemory;

// A HOB length rounded up to the multiple of 8 that PI asks of every HOB.
constexpr uint32_t RoundUpHobLength(uint32_t Length) { return (Length + 7) & ~7u; }

class HobArea {
 public:
  // Declares the area RAM and writes a PHIT HOB and the end HOB into it.
  HobArea(PhysicalMemory &Memory, uint32_t Base, uint32_t Size, EFI_BOOT_MODE BootMode);

  uint32_t Head() const { return Base; }
  EFI_HOB_HANDOFF_INFO_TABLE &Phit() const;

  // Whether a HOB taking Footprint bytes fits in front of the end HOB.
  bool HasRoom(uint32_t Footprint) const;
  // Writes a generic header (Type, HobLength, Reserved 0) where the end HOB
  // is and moves the end HOB Footprint bytes on. Returns the new HOB's
  // address; nothing when it and the end HOB would not fit.
  std::optional<uint32_t> Append(uint16_t Type, uint16_t HobLength, uint32_t Footprint);

  // The HOBs from the PHIT up to the end HOB (excluded). The walk ends early
  // at a HOB whose HobLength is below 8, which is listed, or at the end of
  // the area.
  std::vector<uint32_t> Walk() const;

 private:
  friend class MachineSnapshot;
  void WriteEnd(uint32_t Address);

  PhysicalMemory &Mem;
  uint32_t Base;
  uint32_t Size;
  uint32_t End;  // the end HOB
};

}  // namespace host
