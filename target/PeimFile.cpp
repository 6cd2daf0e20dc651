// SPDX-License-Identifier: BSD-2-Clause-Patent
// PEIM files written through the image builder's FFS writer.
#include "PeimFile.h"

#include <stdexcept>

#include "ByteWriter.h"
#include "FirmwareVolume.h"
#include "Guids.h"
#include "PeImage.h"

namespace target {
namespace {

constexpr uint8_t EFI_SECTION_PE32 = 0x10;
constexpr uint8_t EFI_SECTION_USER_INTERFACE = 0x15;
constexpr uint8_t EFI_SECTION_PEI_DEPEX = 0x1B;
constexpr uint8_t DEPEX_PUSH = 0x02;
constexpr uint8_t DEPEX_TRUE = 0x06;
constexpr uint8_t DEPEX_END = 0x08;
constexpr uint8_t DataAlignment128 = 2 << 3;  // FFS_ATTRIB_DATA_ALIGNMENT field
constexpr uint32_t SectionHeaderLength = 4;
constexpr uint32_t FileHeaderLength = 24;

uint32_t AlignUp(uint32_t Value, uint32_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

uint32_t Size24(const std::vector<uint8_t> &Bytes, uint32_t At) {
  return Bytes[At] | Bytes[At + 1] << 8 | Bytes[At + 2] << 16;
}

}  // namespace

std::vector<uint8_t> MasterBootModeDepex() {
  std::vector<uint8_t> Depex{DEPEX_PUSH};
  std::vector<uint8_t> Guid = imagebuilder::GuidBytes(RelocationTriggerPpiGuid);
  Depex.insert(Depex.end(), Guid.begin(), Guid.end());
  Depex.push_back(DEPEX_END);
  return Depex;
}

std::vector<uint8_t> TrueDepex() { return {DEPEX_TRUE, DEPEX_END}; }

std::vector<uint8_t> BuildPeimFile(const PeimFileDescription &Peim) {
  PeLayout Layout = ReadFlatImage(Peim.Pe32);
  if (Layout.SectionAlignment > PeimDataAlignment || PeimDataAlignment % Layout.SectionAlignment != 0)
    throw std::runtime_error("the image's section alignment exceeds the file's data alignment");
  imagebuilder::FfsFileDescription File;
  File.Name = Peim.Name;
  File.Type = EFI_FV_FILETYPE_PEIM;
  File.Attributes = DataAlignment128;  // no data checksum: 0xAA
  File.Sections.push_back({EFI_SECTION_PEI_DEPEX, std::nullopt, Peim.Depex});
  // The PE32 data must start at a multiple of the image's alignment from the
  // file's data; a raw section of at least its header fills the gap.
  uint32_t Next = AlignUp(SectionHeaderLength + static_cast<uint32_t>(Peim.Depex.size()), 4);
  uint32_t ImageAt = AlignUp(Next + SectionHeaderLength, Layout.SectionAlignment);
  uint32_t PadLength = ImageAt - SectionHeaderLength - Next;  // a multiple of 4
  if (PadLength != 0)
    File.Sections.push_back({EFI_SECTION_RAW, std::nullopt, std::vector<uint8_t>(PadLength - SectionHeaderLength)});
  File.Sections.push_back({EFI_SECTION_PE32, std::nullopt, Peim.Pe32});
  File.Sections.push_back({EFI_SECTION_USER_INTERFACE, std::nullopt, imagebuilder::Utf16Name(Peim.UiName)});
  std::vector<uint8_t> Bytes = imagebuilder::BuildFfsFile(File);
  if (FindPe32(Bytes).Offset != FileHeaderLength + ImageAt) throw std::logic_error("PE32 image misplaced");
  return Bytes;
}

Pe32Place FindPe32(const std::vector<uint8_t> &File) {
  if (File.size() < FileHeaderLength) throw std::runtime_error("FFS file truncated");
  uint32_t End = std::min<uint32_t>(Size24(File, 0x14), static_cast<uint32_t>(File.size()));
  for (uint32_t At = FileHeaderLength; At + SectionHeaderLength <= End;) {
    uint32_t Size = Size24(File, At);
    if (Size < SectionHeaderLength || Size > End - At) break;
    if (File[At + 3] == EFI_SECTION_PE32) return {At + SectionHeaderLength, Size - SectionHeaderLength};
    At = AlignUp(At + Size, 4);
  }
  throw std::runtime_error("no PE32 section in the file");
}

}  // namespace target
