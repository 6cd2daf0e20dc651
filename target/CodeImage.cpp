// SPDX-License-Identifier: BSD-2-Clause-Patent
// Unpacking and repacking the compressed volumes of the CODE image.
#include "CodeImage.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "ByteWriter.h"
#include "FirmwareVolume.h"
#include "FirmwareVolumeEdit.h"
#include "Lzma.h"

namespace target {
namespace {

constexpr uint8_t EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE = 0x0B;
constexpr uint8_t EFI_SECTION_GUID_DEFINED = 0x02;
constexpr uint8_t EFI_SECTION_FIRMWARE_VOLUME_IMAGE = 0x17;
constexpr uint32_t FileHeaderLength = 24;

// The GUID-defined section's sub-type for LZMA: {EE4E5898-3914-4259-9D6E-DC7BD79403CF}.
constexpr EFI_GUID LzmaSectionGuid = {0xEE4E5898, 0x3914, 0x4259, {0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF}};

uint32_t Read16(std::span<const uint8_t> B, uint64_t At) { return B[At] | B[At + 1] << 8; }
uint32_t Read24(std::span<const uint8_t> B, uint64_t At) { return Read16(B, At) | B[At + 2] << 16; }
uint64_t Read64(std::span<const uint8_t> B, uint64_t At) {
  uint64_t V = 0;
  for (unsigned I = 0; I < 8; ++I) V |= uint64_t{B[At + I]} << (8 * I);
  return V;
}

uint32_t AlignUp(uint32_t Value, uint32_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

bool GuidAt(std::span<const uint8_t> B, uint64_t At, const EFI_GUID &Guid) {
  std::vector<uint8_t> Expected = imagebuilder::GuidBytes(Guid);
  return At + 16 <= B.size() &&
         std::equal(Expected.begin(), Expected.end(), B.begin() + static_cast<std::ptrdiff_t>(At));
}

// The first section of Type among the sections in [Begin, End), or End.
uint32_t FindSection(std::span<const uint8_t> B, uint32_t Begin, uint32_t End, uint8_t Type) {
  for (uint32_t At = Begin; At + 4 <= End;) {
    uint32_t Size = Read24(B, At);
    if (Size < 4 || Size > End - At) break;
    if (B[At + 3] == Type) return At;
    At = AlignUp(At + Size, 4);
  }
  return End;
}

}  // namespace

CodeImage OpenCodeImage(std::vector<uint8_t> Bytes) {
  CodeImage Image;
  Image.Bytes = std::move(Bytes);
  std::span<const uint8_t> B = Image.Bytes;
  if (B.size() < 0x48) throw std::runtime_error("not a firmware image");
  std::span<const uint8_t> Volume = B.first(std::min<uint64_t>(Read64(B, 0x20), B.size()));
  std::vector<VolumeFile> Files = ListFiles(Volume);
  auto File = std::find_if(Files.begin(), Files.end(),
                           [](const VolumeFile &F) { return F.Type == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE; });
  if (File == Files.end()) throw std::runtime_error("no firmware-volume-image file in the first volume");
  Image.FileOffset = File->Offset;
  Image.SectionOffset = FindSection(B, File->Offset + FileHeaderLength, File->Offset + File->Size,
                                    EFI_SECTION_GUID_DEFINED);
  if (Image.SectionOffset == File->Offset + File->Size || !GuidAt(B, Image.SectionOffset + 4, LzmaSectionGuid))
    throw std::runtime_error("the firmware-volume-image file holds no LZMA section");
  Image.DataOffset = Read16(B, Image.SectionOffset + 20);
  uint32_t SectionSize = Read24(B, Image.SectionOffset);
  Image.Unpacked = LzmaDecompress(B.subspan(Image.SectionOffset + Image.DataOffset, SectionSize - Image.DataOffset));
  uint32_t Inner = FindSection(Image.Unpacked, 0, static_cast<uint32_t>(Image.Unpacked.size()),
                               EFI_SECTION_FIRMWARE_VOLUME_IMAGE);
  if (Inner == Image.Unpacked.size()) throw std::runtime_error("no volume in the LZMA section");
  Image.PeiVolumeOffset = Inner + 4;
  Image.PeiVolumeLength = Read24(Image.Unpacked, Inner) - 4;
  return Image;
}

std::span<const uint8_t> PeiVolume(const CodeImage &Image) {
  return std::span(Image.Unpacked).subspan(Image.PeiVolumeOffset, Image.PeiVolumeLength);
}

std::vector<uint8_t> PackCodeImage(const CodeImage &Image, std::span<const uint8_t> NewPeiVolume) {
  if (NewPeiVolume.size() != Image.PeiVolumeLength) throw std::runtime_error("the PEI volume changed its length");
  std::vector<uint8_t> Unpacked = Image.Unpacked;
  std::copy(NewPeiVolume.begin(), NewPeiVolume.end(), Unpacked.begin() + Image.PeiVolumeOffset);
  std::vector<uint8_t> Stream = LzmaCompress(Unpacked);

  std::vector<uint8_t> Out = Image.Bytes;
  uint32_t OldFileSize = Read24(Out, Image.FileOffset + 0x14);
  uint32_t SectionHeader = Image.SectionOffset - Image.FileOffset;
  uint32_t SectionSize = Image.DataOffset + static_cast<uint32_t>(Stream.size());
  uint32_t FileSize = SectionHeader + SectionSize;
  uint32_t VolumeEnd = static_cast<uint32_t>(std::min<uint64_t>(Read64(Out, 0x20), Out.size()));
  uint8_t Erase = imagebuilder::EraseByte(Read16(Out, 0x2C));
  // After the file, up to the end of the volume, there must be free space
  // only, since the file may grow into it.
  uint32_t OldEnd = AlignUp(Image.FileOffset + OldFileSize, 8);
  if (!std::all_of(Out.begin() + std::min(OldEnd, VolumeEnd), Out.begin() + VolumeEnd, [&](uint8_t B) { return B == Erase; }))
    throw std::runtime_error("the first volume holds more after its compressed file");
  if (FileSize > 0xFFFFFF || Image.FileOffset + FileSize > VolumeEnd)
    throw std::runtime_error("the recompressed volumes do not fit the first volume");
  std::fill(Out.begin() + Image.FileOffset + SectionHeader, Out.begin() + VolumeEnd, Erase);
  std::copy(Stream.begin(), Stream.end(), Out.begin() + Image.SectionOffset + Image.DataOffset);
  imagebuilder::ByteWriter Section = imagebuilder::ByteWriter(Out).At(Image.SectionOffset);
  Section.U24(0, SectionSize);
  Section.U8(3, EFI_SECTION_GUID_DEFINED);
  Section.Bytes(4, imagebuilder::GuidBytes(LzmaSectionGuid));
  Section.U16(20, static_cast<uint16_t>(Image.DataOffset));
  Section.U16(22, static_cast<uint16_t>(Read16(Image.Bytes, Image.SectionOffset + 22)));
  // The header bytes between the section header and the stream stay as
  // they were; the file header takes the new size and checksums.
  std::copy(Image.Bytes.begin() + Image.SectionOffset + 24, Image.Bytes.begin() + Image.SectionOffset + Image.DataOffset,
            Out.begin() + Image.SectionOffset + 24);
  imagebuilder::ByteWriter File = imagebuilder::ByteWriter(Out).At(Image.FileOffset);
  uint8_t State = Out[Image.FileOffset + 0x17];
  File.U24(0x14, FileSize);
  File.U8(0x10, 0);
  File.U8(0x11, 0);
  File.U8(0x17, 0);
  File.U8(0x10, imagebuilder::Checksum8(std::span(Out).subspan(Image.FileOffset, FileHeaderLength)));
  bool Checked = Out[Image.FileOffset + 0x13] & FFS_ATTRIB_CHECKSUM;
  File.U8(0x11, Checked ? imagebuilder::Checksum8(std::span(Out).subspan(Image.FileOffset + FileHeaderLength,
                                                                          FileSize - FileHeaderLength))
                        : FFS_FIXED_CHECKSUM);
  File.U8(0x17, State);
  return Out;
}

}  // namespace target
