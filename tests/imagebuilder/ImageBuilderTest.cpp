// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image builder's own layout, read back byte by byte at the offsets the
// formats define: partition tables and their entries, "$CPD" directories,
// the descriptor and the header block, the volume header and file state, and
// the ROM layout and header-block files; and the seeded samples staying
// buildable, repeatable and free of overlaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ByteWriter.h"
#include "Guids.h"
#include "ImageBuilder.h"
#include "LayoutFiles.h"
#include "SampleImage.h"

namespace {

using namespace imagebuilder;
using Bytes = std::vector<uint8_t>;

uint32_t U32(const Bytes &Image, uint64_t At) {
  return Image[At] | Image[At + 1] << 8 | Image[At + 2] << 16 | static_cast<uint32_t>(Image[At + 3]) << 24;
}
uint64_t U64(const Bytes &Image, uint64_t At) {
  return U32(Image, At) | static_cast<uint64_t>(U32(Image, At + 4)) << 32;
}
uint16_t U16(const Bytes &Image, uint64_t At) {
  return static_cast<uint16_t>(Image[At] | Image[At + 1] << 8);
}
Bytes Slice(const Bytes &Image, uint64_t At, size_t Length) {
  return Bytes(Image.begin() + At, Image.begin() + At + Length);
}
Bytes NameField(const std::string &Name) {
  Bytes Field(12, 0);
  std::copy(Name.begin(), Name.end(), Field.begin());
  return Field;
}

TEST(ImageBuilder, PartitionTablesAndEntriesAtTheirOffsets) {
  for (const SampleImage &Sample : {DefaultSampleImage(), SeededSampleImage(3)}) {
    BuiltImage Image = BuildFlashImage(Sample.Description);
    for (unsigned Bp = 0; Bp < 2; ++Bp) {
      for (const PartitionTableDescription &Table : Sample.Description.BootPartitions[Bp].Tables) {
        uint32_t At = Image.Map.BootPartitions[Bp] + Table.Offset;
        SCOPED_TRACE("table at " + std::to_string(At));
        EXPECT_EQ(U32(Image.Bytes, At), 0x000055AAu);
        EXPECT_EQ(Image.Bytes[At + 4], Table.Entries.size());
        EXPECT_EQ(Image.Bytes[At + 5], 1);  // beside the one-byte count
        for (size_t I = 0; I < Table.Entries.size(); ++I) {
          const PartitionEntryDescription &Entry = Table.Entries[I];
          uint32_t Record = At + 24 + 12 * static_cast<uint32_t>(I);
          EXPECT_EQ(U32(Image.Bytes, Record), Entry.Type | static_cast<uint32_t>(Entry.Flags) << 16);
          EXPECT_EQ(U32(Image.Bytes, Record + 4), Entry.Offset);
          EXPECT_EQ(U32(Image.Bytes, Record + 8), Entry.Size);
        }
      }
    }
  }
}

TEST(ImageBuilder, DirectoriesAndTheirComponentsAtTheirOffsets) {
  SampleImage Sample = DefaultSampleImage();
  BuiltImage Image = BuildFlashImage(Sample.Description);
  size_t Placed = 0;
  for (unsigned Bp = 0; Bp < 2; ++Bp) {
    for (const PartitionTableDescription &Table : Sample.Description.BootPartitions[Bp].Tables) {
      for (const PartitionEntryDescription &Entry : Table.Entries) {
        if (!Entry.Directory) continue;
        uint32_t At = Image.Map.BootPartitions[Bp] + Entry.Offset;
        SCOPED_TRACE("directory at " + std::to_string(At));
        EXPECT_EQ(Slice(Image.Bytes, At, 4), (Bytes{'$', 'C', 'P', 'D'}));
        EXPECT_EQ(U32(Image.Bytes, At + 4), Entry.Directory->Components.size());
        for (size_t J = 0; J < Entry.Directory->Components.size(); ++J) {
          const ComponentDescription &Component = Entry.Directory->Components[J];
          uint32_t Record = At + 16 + 24 * static_cast<uint32_t>(J);
          EXPECT_EQ(Slice(Image.Bytes, Record, 12), NameField(Component.Name));
          EXPECT_EQ(U32(Image.Bytes, Record + 12), Component.Offset);
          EXPECT_EQ(U32(Image.Bytes, Record + 16), Component.Length);
          const PlacedComponent &Mapped = Image.Map.Components.at(Placed++);
          EXPECT_EQ(Mapped.Name, Component.Name);
          EXPECT_EQ(Mapped.FlashOffset, At + Component.Offset);
        }
      }
    }
  }
  EXPECT_EQ(Placed, Image.Map.Components.size());
}

// Where the boot partitions and the header block go, by the descriptor's
// BIOS region word (base and limit in 4 KB units, 16 bits each).
TEST(ImageBuilder, DescriptorPlacesBootPartitionsAndHeaderBlock) {
  struct Case {
    std::optional<uint32_t> Word;
    std::array<uint32_t, 2> BootPartitions;
    uint32_t HeaderBlock;
  };
  const Case Cases[] = {
      {std::nullopt, {0, 0x400000}, 0x3FF000}, {0x0FFF0100, {0x100000, 0x880000}, 0x87F000},
      {0x0FFF0000, {0, 0x800000}, 0x7FF000},   {0x0FFF0001, {0x1000, 0x800800}, 0x7FF800},
      {0x07FF0000, {0, 0x400000}, 0x3FF000},   {0x0FFF0003, {0x3000, 0x801800}, 0x800800},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Word ? std::to_string(*C.Word) : "no descriptor");
    FlashImageDescription Description;
    if (C.Word) Description.Descriptor = FlashDescriptorDescription{FlashDescriptorSignature, *C.Word};
    Description.HeaderBlock = HeaderBlockDescription{HeaderBlockBytes(7), std::nullopt};
    BuiltImage Image = BuildFlashImage(Description);
    EXPECT_EQ(Image.Bytes.size(), 0x1000000u);
    EXPECT_EQ(U32(Image.Bytes, 0x10), C.Word ? 0x0FF0A55Au : 0xFFFFFFFFu);
    EXPECT_EQ(U32(Image.Bytes, 0x44), C.Word.value_or(0xFFFFFFFF));
    EXPECT_EQ(Image.Map.BootPartitions, C.BootPartitions);
    EXPECT_EQ(Image.Map.HeaderBlock, C.HeaderBlock);
    EXPECT_EQ(Slice(Image.Bytes, C.HeaderBlock, 16), GuidBytes(LayoutCapsuleGuid));
    EXPECT_EQ(U32(Image.Bytes, C.HeaderBlock + 16), 0x1000u);  // HeaderSize of the capsule header
    EXPECT_EQ(Image.Bytes[C.HeaderBlock - 1], 0xFF);
    EXPECT_EQ(Image.Bytes[C.HeaderBlock + 0x1000], 0xFF);
  }
}

// Malformed descriptions are written as described: other signatures, counts
// that disagree with the entries, 12-byte names, a table on the last bytes.
TEST(ImageBuilder, MalformedDescriptionsAreWrittenAsDescribed) {
  FlashImageDescription Description;
  PartitionEntryDescription Entry{ComponentPartitionType, 0, 0x1000, 0x2000, {}, {}};
  Entry.Directory =
      ComponentDirectoryDescription{"TEST", 0x12345678, 0xFFFFFFFF, {{"ABCDEFGHIJKL", 0x40, 0x10, {}}}};
  Description.BootPartitions[0].Tables = {{0, PartitionTableSignature, 4, 1, {Entry}}};
  Description.BootPartitions[1].Tables = {{0xBFFFF0, 0xAA550000, {}, 1, {Entry}}};  // ends past 16 MB
  BuiltImage Image = BuildFlashImage(Description);
  EXPECT_EQ(Slice(Image.Bytes, 4, 2), (Bytes{0x04, 0x01}));
  EXPECT_EQ(U32(Image.Bytes, 0x1000), 0x12345678u);
  EXPECT_EQ(U32(Image.Bytes, 0x1004), 0xFFFFFFFFu);
  EXPECT_EQ(Slice(Image.Bytes, 0x1010, 12), Bytes(std::begin("ABCDEFGHIJKL"), std::end("ABCDEFGHIJKL") - 1));
  EXPECT_EQ(U32(Image.Bytes, 0xFFFFF0), 0xAA550000u);
  EXPECT_EQ(Image.Bytes[0xFFFFF4], 1);
  EXPECT_EQ(Image.Bytes.size(), 0x1000000u);
}

// The volume header and a file's state and free space, for both erase
// polarities; the checksums sum the header (State and File as 0) and the
// data to zero.
TEST(ImageBuilder, VolumeHeaderFileStateAndChecksumsFollowErasePolarity) {
  struct Case {
    uint32_t Attributes;
    uint8_t Erased, State;
  };
  for (const Case &C : {Case{0x0004FEFF, 0xFF, 0xF8}, Case{0x0004F6FF, 0x00, 0x07}}) {
    SCOPED_TRACE(C.Attributes);
    FirmwareVolumeDescription Description{0x3000, 0x1000, C.Attributes, {}};
    Description.Files.push_back({RomLayoutFileGuid,
                                 EFI_FV_FILETYPE_FREEFORM,
                                 FFS_ATTRIB_CHECKSUM,
                                 {{EFI_SECTION_RAW, std::nullopt, {1, 2, 3, 4, 5}}}});
    Bytes Fv = BuildFirmwareVolume(Description).Bytes;
    ASSERT_EQ(Fv.size(), 0x3000u);
    EXPECT_EQ(Slice(Fv, 0, 16), Bytes(16, 0));
    EXPECT_EQ(Slice(Fv, 0x10, 16), GuidBytes(FirmwareFileSystem2Guid));
    EXPECT_EQ(U64(Fv, 0x20), 0x3000u);
    EXPECT_EQ(U32(Fv, 0x28), 0x4856465Fu);
    EXPECT_EQ(U32(Fv, 0x2C), C.Attributes);
    EXPECT_EQ(U16(Fv, 0x30), 0x48);
    EXPECT_EQ(Fv[0x37], 2);
    EXPECT_EQ(Slice(Fv, 0x38, 16), (Bytes{3, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    uint16_t HeaderSum = 0;
    for (uint32_t I = 0; I < 0x48; I += 2) HeaderSum = static_cast<uint16_t>(HeaderSum + U16(Fv, I));
    EXPECT_EQ(HeaderSum, 0);
    EXPECT_EQ(Slice(Fv, 0x48 + 0x14, 4), (Bytes{0x21, 0, 0, C.State}));  // 24 + 4 + 5 bytes
    uint8_t FileHeaderSum = 0, DataSum = 0;
    for (uint32_t I = 0; I < 24; ++I) FileHeaderSum = static_cast<uint8_t>(FileHeaderSum + Fv[0x48 + I]);
    for (uint32_t I = 24; I < 0x21; ++I) DataSum = static_cast<uint8_t>(DataSum + Fv[0x48 + I]);
    EXPECT_EQ(static_cast<uint8_t>(FileHeaderSum - Fv[0x48 + 0x11] - C.State), 0);
    EXPECT_EQ(static_cast<uint8_t>(DataSum + Fv[0x48 + 0x11]), 0);
    EXPECT_EQ(Slice(Fv, 0x48 + 0x18, 4), (Bytes{9, 0, 0, EFI_SECTION_RAW}));
    EXPECT_TRUE(std::all_of(Fv.begin() + 0x48 + 0x21, Fv.end(), [&](uint8_t B) { return B == C.Erased; }));
  }
}

// The ROM layout and header-block files at the offsets their readers test.
TEST(ImageBuilder, RomLayoutAndHeaderBlockFilesAsTheirReadersSeeThem) {
  SampleImage Sample = DefaultSampleImage();
  BuiltImage Image = BuildFlashImage(Sample.Description);
  const PlacedComponent *Ibb = Image.Map.Component("IBB", 0);
  const PlacedComponent *Ibbr = Image.Map.Component("IBBR", 0);
  ASSERT_TRUE(Ibb && Ibbr);
  uint32_t P = Image.Map.FileOffset(RomLayoutFileGuid).value();
  EXPECT_GT(P, Ibb->FlashOffset);
  EXPECT_LE(P + 0x3C + 40 * Sample.RomAreas.size(), Ibb->FlashOffset + Ibb->Length);
  EXPECT_EQ((P - Ibb->FlashOffset) % 4, (Ibb->Length - 0x3C) % 4);
  EXPECT_EQ(Slice(Image.Bytes, P, 16), GuidBytes(RomLayoutFileGuid));
  EXPECT_EQ(Image.Bytes[P + 0x1B], 0x18);
  EXPECT_EQ(Slice(Image.Bytes, P + 0x1C, 16), GuidBytes(RomLayoutSectionGuid));
  EXPECT_EQ(Slice(Image.Bytes, P + 0x2C, 4), (Bytes{'R', 'O', 'M', 'L'}));
  EXPECT_EQ(U32(Image.Bytes, P + 0x34), 40u);
  EXPECT_EQ(U32(Image.Bytes, P + 0x38), Sample.RomAreas.size());
  for (size_t I = 0; I < Sample.RomAreas.size(); ++I) {
    uint32_t Record = P + 0x3C + 40 * static_cast<uint32_t>(I);
    EXPECT_EQ(Slice(Image.Bytes, Record, 16), GuidBytes(Sample.RomAreas[I].Guid));
    EXPECT_EQ(U64(Image.Bytes, Record + 16), Sample.RomAreas[I].Address);
    EXPECT_EQ(U32(Image.Bytes, Record + 24), Sample.RomAreas[I].Offset);
    EXPECT_EQ(U32(Image.Bytes, Record + 28), Sample.RomAreas[I].Size);
  }
  uint32_t Q = Image.Map.FileOffset(HeaderBlockFileGuid).value();
  EXPECT_GT(Q, Ibbr->FlashOffset);
  EXPECT_LE(Q + 0x2C + 0x1000, Ibbr->FlashOffset + Ibbr->Length);
  EXPECT_EQ(Slice(Image.Bytes, Q, 16), GuidBytes(HeaderBlockFileGuid));
  EXPECT_EQ(Slice(Image.Bytes, Q + 0x14, 3), (Bytes{0x2C, 0x10, 0x00}));
  EXPECT_EQ(Image.Bytes[Q + 0x1B], 0x18);
  EXPECT_EQ(Slice(Image.Bytes, Q + 0x1C, 16), GuidBytes(HeaderBlockSectionGuid));
}

struct Extent {
  uint64_t Begin, End;
  std::string What;
};

// Volumes, tables and the header block of a built sample, none overlapping.
std::vector<Extent> Extents(const BuiltImage &Image) {
  std::vector<Extent> Out;
  for (const PlacedVolume &Volume : Image.Map.Volumes)
    Out.push_back(
        {Volume.FlashOffset, uint64_t{Volume.FlashOffset} + Volume.Length, "volume of " + Volume.Owner});
  for (const PlacedTable &Table : Image.Map.Tables)
    Out.push_back({Table.FlashOffset, Table.FlashOffset + 24 + 12 * Table.EntryCount, "table"});
  Out.push_back({*Image.Map.HeaderBlock, *Image.Map.HeaderBlock + 0x1000, "header block"});
  std::sort(Out.begin(), Out.end(), [](const Extent &A, const Extent &B) { return A.Begin < B.Begin; });
  return Out;
}

TEST(ImageBuilder, SeededSamplesBuildRepeatablyWithoutOverlaps) {
  for (uint32_t Seed = 0; Seed < 24; ++Seed) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    BuiltImage Image = BuildFlashImage(SeededSampleImage(Seed).Description);
    EXPECT_EQ(Image.Bytes, BuildFlashImage(SeededSampleImage(Seed).Description).Bytes);
    std::vector<Extent> All = Extents(Image);
    EXPECT_LE(All.back().End, 0x1000000u);
    for (size_t I = 1; I < All.size(); ++I)
      EXPECT_LE(All[I - 1].End, All[I].Begin) << All[I - 1].What << " runs into " << All[I].What;
  }
  EXPECT_NE(BuildFlashImage(SeededSampleImage(1).Description).Bytes,
            BuildFlashImage(SeededSampleImage(2).Description).Bytes);
}

}  // namespace
