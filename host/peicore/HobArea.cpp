// SPDX-License-Identifier: BSD-2-Clause-Patent
// Appending HOBs in front of the end HOB, and walking the list.
#include "HobArea.h"

#include <cstring>

#include "PhysicalMemory.h"

namespace host {

HobArea::HobArea(PhysicalMemory &Memory, uint32_t AreaBase, uint32_t AreaSize, EFI_BOOT_MODE BootMode)
    : Mem(Memory), Base(AreaBase), Size(AreaSize), End(AreaBase) {
  Mem.DeclareRam(Base, Size);
  EFI_HOB_HANDOFF_INFO_TABLE &Handoff = Phit();
  Handoff = {};
  Handoff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
  Handoff.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Handoff.BootMode = BootMode;
  WriteEnd(Base + sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
}

EFI_HOB_HANDOFF_INFO_TABLE &HobArea::Phit() const {
  return *reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Mem.Pointer(Base));
}

bool HobArea::HasRoom(uint32_t Footprint) const {
  uint64_t Needed = static_cast<uint64_t>(Footprint) + sizeof(EFI_HOB_GENERIC_HEADER);
  return Needed <= static_cast<uint64_t>(Base) + Size - End;
}

std::optional<uint32_t> HobArea::Append(uint16_t Type, uint16_t HobLength, uint32_t Footprint) {
  if (!HasRoom(Footprint)) {
    return std::nullopt;
  }
  uint32_t Hob = End;
  *reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Mem.Pointer(Hob)) = {Type, HobLength, 0};
  WriteEnd(Hob + Footprint);
  return Hob;
}

std::vector<uint32_t> HobArea::Walk() const {
  std::vector<uint32_t> Hobs;
  uint64_t Limit = static_cast<uint64_t>(Base) + Size - sizeof(EFI_HOB_GENERIC_HEADER);
  for (uint64_t At = Base; At <= Limit;) {
    // A HOB of an odd HobLength leaves the next header unaligned: read it
    // as bytes.
    EFI_HOB_GENERIC_HEADER Header;
    std::memcpy(&Header, Mem.Pointer(static_cast<uint32_t>(At)), sizeof(Header));
    if (Header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      break;
    }
    Hobs.push_back(static_cast<uint32_t>(At));
    if (Header.HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      break;
    }
    At += Header.HobLength;
  }
  return Hobs;
}

void HobArea::WriteEnd(uint32_t Address) {
  End = Address;
  *reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Mem.Pointer(End)) = {EFI_HOB_TYPE_END_OF_HOB_LIST,
                                                                   sizeof(EFI_HOB_GENERIC_HEADER), 0};
  Phit().EfiEndOfHobList = End;
}

}  // namespace host
