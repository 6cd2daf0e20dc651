// SPDX-License-Identifier: BSD-2-Clause-Patent
// Helpers of the layout conversion fixture.
#include "layout/LayoutTest.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "FirmwareVolume.h"
#include "PiFirmware.h"

namespace layouttest {

std::vector<uint8_t> Noise(size_t Length, uint32_t Seed) {
  std::vector<uint8_t> Bytes(Length);
  uint64_t State = 0x9E3779B97F4A7C15ull * (Seed + 1);
  for (size_t I = 0; I < Length; I += 8) {
    // xorshift64*: eight bytes a step, no period within 16 MB.
    State ^= State >> 12;
    State ^= State << 25;
    State ^= State >> 27;
    uint64_t Word = State * 0x2545F4914F6CDD1Dull;
    std::memcpy(Bytes.data() + I, &Word, std::min<size_t>(8, Length - I));
  }
  return Bytes;
}

ib::FirmwareVolumeDescription NoiseVolume(uint32_t Length, uint32_t Seed) {
  ib::FirmwareVolumeDescription Volume;
  Volume.Length = Length;
  ib::FfsFileDescription File;
  File.Name = {0x5EED0000u + Seed, 0x1234, 0x4567, {0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67}};
  File.Sections.push_back({EFI_SECTION_RAW, std::nullopt, Noise(Length - 0x100, Seed)});
  Volume.Files.push_back(std::move(File));
  return Volume;
}

std::vector<uint8_t> FileBytes(const ib::FfsFileDescription &File) {
  size_t Data = 0;
  for (const ib::SectionDescription &Section : File.Sections) {
    Data += Section.Data.size() + 0x20;
  }
  ib::FirmwareVolumeDescription Volume;
  Volume.Length = static_cast<uint32_t>((ib::VolumeHeaderLength + ib::FileHeaderLength + Data + 0x1FFF) & ~0xFFFull);
  Volume.Files.push_back(File);
  ib::BuiltVolume Built = ib::BuildFirmwareVolume(Volume);
  for (const ib::PlacedFile &Placed : Built.Files) {
    if (std::memcmp(&Placed.Name, &File.Name, sizeof(EFI_GUID)) == 0) {
      auto First = Built.Bytes.begin() + Placed.Offset;
      return {First, First + Placed.Size};
    }
  }
  throw std::logic_error("the builder did not place the file");
}

std::string Difference(std::span<const uint8_t> Expected, std::span<const uint8_t> Actual) {
  if (Expected.size() != Actual.size()) {
    return "sizes differ: expected " + std::to_string(Expected.size()) + ", got " + std::to_string(Actual.size());
  }
  if (std::memcmp(Expected.data(), Actual.data(), Expected.size()) == 0) {
    return "";
  }
  size_t First = Expected.size(), Count = 0;
  for (size_t I = 0; I < Expected.size(); I++) {
    if (Expected[I] != Actual[I]) {
      First = std::min(First, I);
      Count++;
    }
  }
  if (Count == 0) {
    return "";
  }
  char Text[160];
  std::snprintf(Text, sizeof(Text), "first difference at offset 0x%zX (expected 0x%02X, got 0x%02X); %zu bytes differ",
                First, Expected[First], Actual[First], Count);
  return Text;
}

COMPONENT_TABLE *LayoutTest::TableOf(const std::vector<Entry> &Values) {
  COMPONENT_TABLE *Table = NewTable(static_cast<uint32_t>(Values.size()));
  for (size_t Index = 0; Index < Values.size(); Index++) {
    COMPONENT_ENTRY &E = ComponentEntries(Table)[Index];
    std::memset(E.Name, 0, sizeof(E.Name));
    std::memcpy(E.Name, Values[Index].Name.data(), std::min<size_t>(Values[Index].Name.size(), sizeof(E.Name)));
    E.FlashOffset = Values[Index].FlashOffset;
    E.Size = Values[Index].Size;
    E.Address = Values[Index].Address;
  }
  return Table;
}

uint32_t LayoutTest::PlaceAreas(const std::vector<ib::RomAreaDescription> &Areas) {
  std::vector<uint8_t> Layout = ib::RomLayoutBytes(Areas);
  std::vector<uint8_t> Records(Layout.begin() + sizeof(ROM_LAYOUT_HEADER), Layout.end());
  if (Records.empty()) {
    return M.Core.PlaceBuffer(0x10);  // somewhere readable that no record is read from
  }
  return M.Core.PlaceBuffer(Records);
}

}  // namespace layouttest
