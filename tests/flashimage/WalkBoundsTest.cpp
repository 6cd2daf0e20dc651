// SPDX-License-Identifier: BSD-2-Clause-Patent
// The bounds the partition walk and the component table keep, each exactly
// at it and one byte (or one entry) past: a table entry and a directory
// whose last byte is the image's last byte, the HOB's room for entries, the
// count saturating at 0xFFFFFFFF, and a table smaller than the partition it
// is filled from. Every case is held against the plain reference too.
#include <gmock/gmock.h>

#include "ComponentTable.h"
#include "FlashImageTest.h"
#include "PartitionWalk.h"
#include "reference/ConversionReference.h"

namespace flashtest {
namespace {

using ::testing::ElementsAre;

constexpr uint32_t ImageEnd = FLASH_IMAGE_SIZE;

class WalkBoundsTest : public FlashImageTest {
 protected:
  reference::ImageView Reference() const {
    return {{reinterpret_cast<const uint8_t *>(M.Memory.Pointer(ImageStart)), FLASH_IMAGE_SIZE}, ImageStart};
  }
};

// A "$CPD" header counting Count entries, at most Length bytes of it.
std::vector<uint8_t> DirectoryHeader(uint32_t Count, size_t Length = 16) {
  std::vector<uint8_t> Bytes = {'$', 'C', 'P', 'D', static_cast<uint8_t>(Count), static_cast<uint8_t>(Count >> 8),
                                static_cast<uint8_t>(Count >> 16), static_cast<uint8_t>(Count >> 24),
                                'F', 'T', 'P', 'R', 0, 0, 0, 0};
  Bytes.resize(std::min(Length, Bytes.size()));
  return Bytes;
}

ib::PartitionEntryDescription Bare(uint32_t Offset, uint32_t Size) {
  return {ib::ComponentPartitionType, 0, Offset, Size, std::nullopt, {}};
}

struct BoundCase {
  const char *What;
  ib::FlashImageDescription Description;
  uint32_t Count;
};

TEST_F(WalkBoundsTest, Walk_StructuresEndingAtTheImagesLastByte) {
  std::vector<BoundCase> Cases;
  for (uint32_t Past : {0u, 1u}) {
    // A table of one entry (24 + 12 bytes), the extended OBB partition.
    ib::FlashImageDescription D;
    D.BootPartitionOffsets = std::array<uint32_t, 2>{ImageEnd - 36 + Past, 0x400000};
    D.BootPartitions[0].Tables = {Table(0, {ExtendedObb(0, 0x10)})};
    D.BootPartitions[0].Tables[0].Entries.resize(1);
    if (Past != 0) {
      // The builder writes only inside the image: the entry's last byte is cut.
      D.BootPartitions[0].Tables.clear();
      std::vector<uint8_t> Bytes(35, 0);
      Bytes[0] = 0xAA, Bytes[1] = 0x55, Bytes[4] = 1, Bytes[24] = 6, Bytes[26] = 2;
      D.Extra = {{ImageEnd - 35, Bytes}};
    }
    Cases.push_back({Past ? "a table entry one byte past the image" : "a table entry ending at the image's end", D,
                     Past ? 0u : 1u});
  }
  for (uint32_t Past : {0u, 1u}) {
    // A directory of one entry (16 + 24 bytes).
    ib::FlashImageDescription D;
    const uint32_t At = ImageEnd - 40 + Past;
    D.BootPartitions[0].Tables = {Table(0, {Bare(At, 0x28)})};
    D.Extra = {{At, DirectoryHeader(1)}};
    Cases.push_back({Past ? "a directory one byte past the image" : "a directory ending at the image's end", D,
                     Past ? 0u : 1u});
  }
  for (uint32_t Past : {0u, 1u}) {
    // A directory header alone at the end, counting one entry that does
    // not fit, then a directory that does: only the directory that fits.
    ib::FlashImageDescription D;
    const uint32_t At = ImageEnd - 16 - Past;
    D.BootPartitions[0].Tables = {Table(0, {Bare(At, 0x10), Directory(0x10000, 0x1000, {Component("A", 0, 1)})})};
    D.Extra = {{At, DirectoryHeader(Past)}};
    Cases.push_back({Past ? "a header one byte short of its entry" : "a header of no entries ending at the end", D,
                     1u});
  }
  for (const BoundCase &C : Cases) {
    PlaceImage(C.Description);
    const uint32_t Base = PartitionBase(0);
    EXPECT_EQ(CountComponents(ImageStart, Base), C.Count) << C.What;
    COMPONENT_TABLE *Filled = NewTable(C.Count);
    uint32_t Index = 0;
    uint32_t EndOffset = 0x5A5A5A5A;
    CollectComponents(ImageStart, Base, 0, Filled, &Index, &EndOffset);
    EXPECT_EQ(Index, C.Count) << C.What;
    uint32_t ReferenceEnd = 0x5A5A5A5A;
    reference::PartitionWalk Expected = reference::WalkBootPartition(Reference(), Base, 0, &ReferenceEnd);
    EXPECT_EQ(Expected.Count, C.Count) << C.What << ": the reference's count";
    EXPECT_EQ(reference::TableDifference(Expected.Entries, ComponentEntries(Filled), Index), "") << C.What;
    EXPECT_EQ(EndOffset, ReferenceEnd) << C.What;
  }
}

// The table's HOB holds at most 65511 data bytes: 2729 entries are built,
// 2730 refused with nothing published.
TEST_F(WalkBoundsTest, BuildComponentTable_EntriesUpToTheHobsRoom) {
  for (uint32_t Count : {2729u, 2730u}) {
    ib::FlashImageDescription D;
    D.BootPartitions[0].Tables = {Table(0, {Bare(0x10000, 0x100000)})};
    D.Extra = {{0x10000, DirectoryHeader(Count)}};
    PlaceImage(D);
    COMPONENT_TABLE *Table = nullptr;
    EFI_STATUS Status = BuildComponentTable(ImageStart, ImageStart, TRUE, &Table);
    std::optional<std::vector<COMPONENT_ENTRY>> Expected = reference::ComponentTable(Reference(), ImageStart, true, 0);
    if (Count == MAX_COMPONENT_ENTRIES) {
      ASSERT_EQ(Status, EFI_SUCCESS);
      ASSERT_TRUE(Expected.has_value());
      EXPECT_EQ(Table->Count, Count);
      EXPECT_EQ(reference::TableDifference(*Expected, ComponentEntries(Table), Table->Count), "");
    } else {
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
      EXPECT_EQ(Table, nullptr);
      EXPECT_FALSE(Expected.has_value());
    }
  }
  EXPECT_EQ(MAX_COMPONENT_ENTRIES, 2729u);
}

// Chained tables of 254 component partitions each, all naming one directory
// that fills the image (699039 entries): 25 of them count past 2^32. The
// count saturates at 0xFFFFFFFF, also when an extended OBB partition comes
// after it has, and the table is refused.
TEST_F(WalkBoundsTest, CountComponents_SaturatesAt0xFFFFFFFF) {
  constexpr uint32_t Base = 0x100000;
  constexpr uint32_t DirectoryAt = 0x100;
  const uint32_t Entries = (ImageEnd - DirectoryAt - 16) / 24;
  ib::FlashImageDescription D;
  D.BootPartitionOffsets = std::array<uint32_t, 2>{Base, 0x400000};
  for (uint32_t T = 0; T < 25; T++) {
    std::vector<ib::PartitionEntryDescription> Partitions(254, Bare(DirectoryAt - Base, 0x10));
    if (T + 1 < 25) {
      Partitions.push_back(Chain((T + 1) * 0x1000));
    } else {
      Partitions.push_back(ExtendedObb(0x800000, 0x1000));
    }
    D.BootPartitions[0].Tables.push_back(Table(T * 0x1000, Partitions));
  }
  D.Extra = {{DirectoryAt, DirectoryHeader(Entries)}};
  PlaceImage(D);
  EXPECT_EQ(CountComponents(ImageStart, PartitionBase(0)), 0xFFFFFFFFu);
  EXPECT_EQ(reference::CountBootPartition(Reference(), PartitionBase(0)), 0xFFFFFFFFu);
  COMPONENT_TABLE *Table = nullptr;
  EXPECT_EQ(BuildComponentTable(ImageStart, PartitionBase(0), TRUE, &Table), EFI_OUT_OF_RESOURCES);
}

// A table with room for fewer entries than the partition yields: the
// filling pass writes its slots and no further (the table ends against a
// guard page), and the index still counts every entry.
TEST_F(WalkBoundsTest, CollectComponents_TableSmallerThanThePartition) {
  ib::FlashImageDescription D;
  D.BootPartitions[0].Tables = {
      Table(0, {ExtendedObb(0x200000, 0x1000),
                Directory(0x10000, 0x1000, {Component("A", 0, 1), Component("B", 1, 1), Component("C", 2, 1)})})};
  PlaceImage(D);
  for (uint32_t Room : {0u, 1u, 2u}) {
    COMPONENT_TABLE *Small = NewTable(Room);
    uint32_t Index = 0;
    EXPECT_EQ(CollectComponents(ImageStart, PartitionBase(0), 0, Small, &Index, nullptr), EFI_SUCCESS);
    EXPECT_EQ(Index, 4u) << Room;
    std::vector<std::string> Names;
    for (const Entry &E : Entries(Small)) Names.push_back(E.Name);
    const std::vector<std::string> All = {"ExtOBB", "A", "B", "C"};
    EXPECT_EQ(Names, std::vector<std::string>(All.begin(), All.begin() + Room)) << Room;
  }
  // Starting at a slot past the table's room writes nothing at all.
  COMPONENT_TABLE *Small = NewTable(2);
  uint32_t Index = 2;
  CollectComponents(ImageStart, PartitionBase(0), 0, Small, &Index, nullptr);
  EXPECT_EQ(Index, 6u);
}

}  // namespace
}  // namespace flashtest
