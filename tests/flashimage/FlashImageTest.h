// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fixture of the flash-image tests: builder images placed in the host
// machine's memory, component tables read back as plain values, and short
// ways to describe partition entries.
#pragma once

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ImageBuilder.h"
#include "ModuleRecords.h"
#include "fixtures/MachineTest.h"

namespace flashtest {

namespace ib = imagebuilder;

// A component-table entry as a value: its name up to the first NUL.
struct Entry {
  std::string Name;
  uint32_t FlashOffset = 0;
  uint32_t Size = 0;
  uint32_t Address = 0;
  bool operator==(const Entry &) const = default;
};

inline void PrintTo(const Entry &E, std::ostream *Out) {
  *Out << "{\"" << E.Name << "\", 0x" << std::hex << E.FlashOffset << ", 0x" << E.Size << ", 0x" << E.Address
       << "}";
}

inline std::vector<Entry> Entries(const COMPONENT_TABLE *Table) {
  std::vector<Entry> Result;
  for (uint32_t Index = 0; Index < Table->Count; Index++) {
    const COMPONENT_ENTRY &E = ComponentEntries(Table)[Index];
    Result.push_back({std::string(E.Name, strnlen(E.Name, sizeof(E.Name))), E.FlashOffset, E.Size, E.Address});
  }
  return Result;
}

inline ib::ComponentDescription Component(std::string Name, uint32_t Offset, uint32_t Length) {
  return {std::move(Name), Offset, Length, {}};
}

inline ib::PartitionEntryDescription Directory(uint32_t Offset, uint32_t Size,
                                               std::vector<ib::ComponentDescription> Components,
                                               uint16_t Type = ib::ComponentPartitionType, uint16_t Flags = 0) {
  ib::PartitionEntryDescription Partition{Type, Flags, Offset, Size, ib::ComponentDirectoryDescription{}, {}};
  Partition.Directory->Components = std::move(Components);
  return Partition;
}

inline ib::PartitionEntryDescription Chain(uint32_t Offset) {
  return {ib::ChainedTableType, 0, Offset, 0, std::nullopt, {}};
}

inline ib::PartitionEntryDescription ExtendedObb(uint32_t Offset, uint32_t Size) {
  return {ib::ExtendedPartitionType, ib::ExtendedObbFlag, Offset, Size, std::nullopt, {}};
}

inline ib::PartitionTableDescription Table(uint32_t Offset, std::vector<ib::PartitionEntryDescription> Entries) {
  ib::PartitionTableDescription T;
  T.Offset = Offset;
  T.Entries = std::move(Entries);
  return T;
}

class FlashImageTest : public MachineTest {
 protected:
  // Builds the image and places it so that it ends against a guard page.
  uint32_t PlaceImage(const ib::FlashImageDescription &Description) {
    Built = ib::BuildFlashImage(Description);
    ImageStart = M.Core.PlaceBuffer(Built.Bytes);
    return ImageStart;
  }
  uint32_t PartitionBase(unsigned Index) const { return ImageStart + Built.Map.BootPartitions[Index]; }

  // A table with room for exactly Count entries, ending against a guard
  // page, so a write past it faults.
  COMPONENT_TABLE *NewTable(uint32_t Count) {
    uint32_t Address = M.Core.PlaceBuffer(sizeof(COMPONENT_TABLE) + Count * sizeof(COMPONENT_ENTRY));
    auto *Table = At<COMPONENT_TABLE>(Address);
    Table->Count = Count;
    return Table;
  }

  ib::BuiltImage Built;
  uint32_t ImageStart = 0;
};

}  // namespace flashtest
