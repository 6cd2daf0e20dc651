// SPDX-License-Identifier: BSD-2-Clause-Patent
// Descriptions of the heaviest inputs: ROM layouts of 255 areas that copy as
// much as areas can, and the largest component table.
#include "WorstImages.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "Guids.h"

namespace imagebuilder {
namespace {

constexpr unsigned MostAreas = 255;
constexpr uint64_t LayoutImageBase = 0xFF980000;
constexpr uint32_t LayoutImageLength = 0x680000;
constexpr uint32_t PartitionOffset = 0x1000;  // the component partition, from the partition base
constexpr uint32_t ComponentsStart = 0x1000;  // past a small directory, from the partition's first byte

// Areas of no particular GUID at Address, placed at its offset in the
// layout image unless told.
RomAreaDescription AreaAt(uint64_t Address, uint32_t Size, uint32_t Offset) { return {{}, Address, Offset, Size}; }

// A volume of Length bytes holding only the ROM layout file.
FirmwareVolumeDescription LayoutVolume(uint32_t Length, const std::vector<RomAreaDescription> &Areas) {
  FirmwareVolumeDescription Volume;
  Volume.Length = Length;
  Volume.Files.push_back(RomLayoutFile(Areas));
  return Volume;
}

// One boot partition at 0 whose table lists the component partition (Size
// bytes at PartitionOffset, its directory first), then the extra entries.
BootPartitionDescription OnePartition(std::vector<ComponentDescription> Components, uint32_t Size,
                                      std::vector<PartitionEntryDescription> Extra = {}) {
  PartitionEntryDescription Directory;
  Directory.Type = ComponentPartitionType;
  Directory.Offset = PartitionOffset;
  Directory.Size = Size;
  Directory.Directory = ComponentDirectoryDescription{"FTPR", ComponentDirectorySignature, std::nullopt,
                                                      std::move(Components)};
  PartitionTableDescription Table;
  Table.Entries.push_back(std::move(Directory));
  for (PartitionEntryDescription &Entry : Extra) Table.Entries.push_back(std::move(Entry));
  return {{std::move(Table)}};
}

// Length bytes, erased but for Value's first Width bytes every 64 bytes from
// the first.
std::vector<uint8_t> EveryBlock(uint32_t Length, uint32_t Value, size_t Width) {
  std::vector<uint8_t> Bytes(Length, 0xFF);
  for (uint32_t Offset = 0; Offset + Width <= Length; Offset += 64) {
    std::memcpy(&Bytes[Offset], &Value, Width);
  }
  return Bytes;
}

SampleImage WithoutDescriptor(BootPartitionDescription First, std::vector<RomAreaDescription> Areas) {
  SampleImage Image;
  Image.Description.BootPartitions[0] = std::move(First);
  Image.RomAreas = std::move(Areas);
  Image.BiosRegionRegister = 0x07FF0000;
  return Image;
}

}  // namespace

WorstImage ObbCopiesImage() {
  const SampleParameters P = DefaultSampleParameters();
  std::vector<RomAreaDescription> Areas = SampleRomAreas(P);
  const RomAreaDescription Obb = AreaAt(0xFFA00000, P.ObbSize, 0xFFA00000 - LayoutImageBase);
  Areas.resize(MostAreas, Obb);
  return {"255 areas, 245 copying the OBB", MakeSampleImage(P, std::move(Areas)), true};
}

namespace {

constexpr uint32_t SplitIbbLength = 2 * LayoutImageLength;

// The split IBB's areas: the tail area, then Count - 1 IBB areas.
std::vector<RomAreaDescription> SplitIbbAreas(unsigned Count) {
  std::vector<RomAreaDescription> Areas = {AreaAt(0xFFF57000, LayoutImageLength, 0)};
  Areas.resize(Count, AreaAt(0xFFFBD000, LayoutImageLength, 0));
  return Areas;
}

// The image of a 13 MB IBB whose first volume holds the ROM layout file of
// Areas, then ExtraFiles; Above fills the IBB past that volume.
SampleImage SplitIbbImage(std::vector<RomAreaDescription> Areas, std::vector<FfsFileDescription> ExtraFiles = {},
                          std::optional<std::vector<uint8_t>> Above = std::nullopt) {
  FirmwareVolumeDescription Volume = LayoutVolume(LayoutImageLength, Areas);
  for (FfsFileDescription &File : ExtraFiles) Volume.Files.push_back(std::move(File));
  ComponentDescription Ibb{"IBB", ComponentsStart, SplitIbbLength, {{0, std::move(Volume)}}};
  if (Above) Ibb.Contents.push_back({LayoutImageLength, std::move(*Above)});
  return WithoutDescriptor(OnePartition({std::move(Ibb)}, ComponentsStart + SplitIbbLength), std::move(Areas));
}

}  // namespace

WorstImage SplitIbbCopiesImage() {
  return {"255 areas, 254 splitting a 13 MB IBB", SplitIbbImage(SplitIbbAreas(MostAreas)), false};
}

// The search's candidates lie at the IBB's length - 0x3C, then every 4
// bytes down: on every fourth byte from the IBB's start, as its length is
// a multiple of 4.
WorstImage DenseRomLayoutNameImage() {
  static_assert((SplitIbbLength - 0x3C) % 4 == 0 && LayoutImageLength % 64 == 0, "the dwords lie on candidates");
  return {"the ROM layout name's first dword every 64 bytes of the IBB",
          SplitIbbImage(SplitIbbAreas(2), {}, EveryBlock(LayoutImageLength, RomLayoutFileGuid.Data1, 4)), false};
}

namespace {

constexpr EFI_GUID DenseRawFileName = {0x6E5B3C1A, 0x2F4D, 0x4B8E, {0x9A, 0x11, 0x52, 0x3C, 0x7D, 0x40, 0xE2, 0x19}};
constexpr uint32_t DenseDataLength = LayoutImageLength - 0x10000;  // room for the volume's header and the layout file
constexpr uint32_t RawDataOffset = 0x1C;                            // the FFS file header, then the section header

// The split IBB's image with a raw file of Data beside the ROM layout file
// in the first volume, which lands at the layout image's start.
SampleImage DenseRawFileImage(std::vector<uint8_t> Data) {
  FfsFileDescription Raw;
  Raw.Name = DenseRawFileName;
  Raw.Type = EFI_FV_FILETYPE_RAW;
  Raw.Sections.push_back({EFI_SECTION_RAW, std::nullopt, std::move(Data)});
  std::vector<FfsFileDescription> Files;
  Files.push_back(std::move(Raw));
  return SplitIbbImage(SplitIbbAreas(2), std::move(Files));
}

}  // namespace

WorstImage DenseHeaderBlockNameImage() {
  return {"the header-block name's first two bytes every 64 bytes of the layout image",
          DenseRawFileImage(EveryBlock(DenseDataLength, HeaderBlockFileGuid.Data1, 2)), false};
}

WorstImage DenseHeaderBlockSamplesImage() {
  // Where the raw data lands in the layout image: the first volume is copied
  // to its start, so at the data's offset in the IBB.
  const SampleImage Probe = DenseRawFileImage(std::vector<uint8_t>(DenseDataLength, 0xFF));
  const BuiltImage Built = BuildFlashImage(Probe.Description);
  const uint32_t Data = *Built.Map.FileOffset(DenseRawFileName) - Built.Map.Component("IBB", 0)->FlashOffset + RawDataOffset;
  std::vector<uint8_t> Bytes(DenseDataLength, 0xFF);
  const uint32_t Name = HeaderBlockFileGuid.Data1;
  for (uint32_t Span = (Data + 15) & ~15u; Span + 16 <= Data + DenseDataLength; Span += 16) {
    std::memcpy(&Bytes[Span - Data + 2], &Name, sizeof(Name));
    std::memcpy(&Bytes[Span - Data + 12], &Name, sizeof(Name));
  }
  return {"the header-block name's first dword at both positions each sample of 16 bytes allows",
          DenseRawFileImage(std::move(Bytes)), false};
}

WorstImage LargestTableImage() {
  constexpr uint32_t Spacing = 0x100;
  constexpr uint32_t IbbLength = 0x10000;
  const std::vector<RomAreaDescription> Areas(MostAreas, AreaAt(0xFFF2B000, 0x2C000, 0xFFF2B000 - LayoutImageBase));
  // The directory's own components, highest offset first, the IBB last and
  // lowest, past the directory's 0x10000 bytes; then the extended OBB
  // partition beyond them all.
  constexpr uint32_t IbbOffset = 0x10000;
  const unsigned Others = MaxComponents - 2;
  const uint32_t First = IbbOffset + IbbLength;
  std::vector<ComponentDescription> Components;
  for (unsigned Index = 0; Index < Others; Index++) {
    char Name[13];
    std::snprintf(Name, sizeof(Name), "C%04u", Index);
    Components.push_back({Name, First + (Others - 1 - Index) * Spacing, Spacing, {}});
  }
  Components.push_back({"IBB", IbbOffset, IbbLength, {{0, LayoutVolume(IbbLength, Areas)}}});
  PartitionEntryDescription ExtendedObb;
  ExtendedObb.Type = ExtendedPartitionType;
  ExtendedObb.Flags = ExtendedObbFlag;
  ExtendedObb.Offset = 0x800000;
  ExtendedObb.Size = 0x1000;
  const uint32_t Size = First + Others * Spacing;
  return {"2729 components sorted from the end, 255 areas searching them all",
          WithoutDescriptor(OnePartition(std::move(Components), Size, {std::move(ExtendedObb)}), Areas), false};
}

std::vector<WorstImage> WorstImages() {
  return {ObbCopiesImage(), SplitIbbCopiesImage(), LargestTableImage(), DenseRomLayoutNameImage(),
          DenseHeaderBlockNameImage(), DenseHeaderBlockSamplesImage()};
}

}  // namespace imagebuilder
