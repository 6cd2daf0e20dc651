// SPDX-License-Identifier: BSD-2-Clause-Patent
// Building the variants from the sample's description and the builder's map.
#include "ImageVariants.h"

#include <algorithm>
#include <stdexcept>

#include "Guids.h"

namespace tooltest {
namespace {

constexpr uint32_t kLayoutHeaderOffset = 0x2C;  // from the ROM layout file's first byte

uint32_t RomLayoutFileOffset(const ib::FlashImageDescription &Description) {
  return ib::BuildFlashImage(Description).Map.FileOffset(RomLayoutFileGuid).value();
}

}  // namespace

ib::FlashImageDescription WithRomAreas(const ib::SampleImage &Sample, const AreaEdit &Edit,
                                       uint32_t EntrySize) {
  std::vector<ib::RomAreaDescription> Areas = Sample.RomAreas;
  Edit(Areas);
  if (Areas.size() != Sample.RomAreas.size()) throw std::invalid_argument("the record count must stay");
  ib::FlashImageDescription D = Sample.Description;
  D.Extra.push_back({RomLayoutFileOffset(D) + kLayoutHeaderOffset, ib::RomLayoutBytes(Areas, EntrySize)});
  return D;
}

ib::FlashImageDescription WithoutIbb(const ib::SampleImage &Sample) {
  ib::FlashImageDescription D = Sample.Description;
  for (ib::BootPartitionDescription &Partition : D.BootPartitions)
    for (ib::PartitionTableDescription &Table : Partition.Tables)
      for (ib::PartitionEntryDescription &Entry : Table.Entries)
        if (Entry.Directory)
          for (ib::ComponentDescription &Component : Entry.Directory->Components)
            if (Component.Name == "IBB") Component.Name = "IBX";
  return D;
}

ib::FlashImageDescription WithoutRomLayout(const ib::SampleImage &Sample) {
  ib::FlashImageDescription D = Sample.Description;
  D.Extra.push_back({RomLayoutFileOffset(D), std::vector<uint8_t>(16, 0)});
  return D;
}

ib::FlashImageDescription WithAreaCount(const ib::SampleImage &Sample, uint32_t Count) {
  ib::FlashImageDescription D = Sample.Description;
  std::vector<uint8_t> Field(4);
  for (unsigned Byte = 0; Byte < 4; Byte++) Field[Byte] = static_cast<uint8_t>(Count >> (8 * Byte));
  D.Extra.push_back({RomLayoutFileOffset(D) + kLayoutHeaderOffset + 12, Field});  // EntryCount
  return D;
}

namespace {

template <typename Edit>
ib::FlashImageDescription EditDirectoryOf(const ib::SampleImage &Sample, const std::string &Name,
                                          Edit Change) {
  ib::FlashImageDescription D = Sample.Description;
  for (ib::BootPartitionDescription &Partition : D.BootPartitions)
    for (ib::PartitionTableDescription &Table : Partition.Tables)
      for (ib::PartitionEntryDescription &Entry : Table.Entries)
        if (Entry.Directory)
          for (ib::ComponentDescription &Component : Entry.Directory->Components)
            if (Component.Name == Name) Change(*Entry.Directory, Component);
  return D;
}

}  // namespace

ib::FlashImageDescription WithComponentLength(const ib::SampleImage &Sample, const std::string &Name,
                                              uint32_t Length) {
  return EditDirectoryOf(
      Sample, Name,
      [Length](ib::ComponentDirectoryDescription &, ib::ComponentDescription &C) { C.Length = Length; });
}

ib::FlashImageDescription WithDirectoryCount(const ib::SampleImage &Sample, const std::string &Name,
                                             uint32_t EntryCount) {
  return EditDirectoryOf(
      Sample, Name, [EntryCount](ib::ComponentDirectoryDescription &Directory, ib::ComponentDescription &) {
        Directory.EntryCount = EntryCount;
      });
}

ib::RomAreaDescription &AreaAt(std::vector<ib::RomAreaDescription> &Areas, uint64_t Address) {
  auto Found = std::find_if(Areas.begin(), Areas.end(),
                            [&](const ib::RomAreaDescription &A) { return A.Address == Address; });
  if (Found == Areas.end()) throw std::invalid_argument("no area at that address");
  return *Found;
}

}  // namespace tooltest
