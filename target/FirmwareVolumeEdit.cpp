// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading a volume's file list and rebuilding its file area with new files.
#include "FirmwareVolumeEdit.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "ByteWriter.h"
#include "FirmwareVolume.h"
#include "PeImage.h"
#include "PeimFile.h"

namespace target {
namespace {

constexpr uint32_t FileHeaderLength = 24;
constexpr uint32_t MinimumMove = 0x1000;

uint32_t Read16(std::span<const uint8_t> B, uint64_t At) { return B[At] | B[At + 1] << 8; }
uint32_t Read24(std::span<const uint8_t> B, uint64_t At) { return Read16(B, At) | B[At + 2] << 16; }
uint32_t Read32(std::span<const uint8_t> B, uint64_t At) { return Read16(B, At) | Read16(B, At + 2) << 16; }

uint32_t AlignUp(uint32_t Value, uint32_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

EFI_GUID ReadGuid(std::span<const uint8_t> B, uint64_t At) {
  EFI_GUID G{Read32(B, At), static_cast<uint16_t>(Read16(B, At + 4)), static_cast<uint16_t>(Read16(B, At + 6)), {}};
  std::copy_n(B.begin() + static_cast<std::ptrdiff_t>(At + 8), 8, G.Data4);
  return G;
}

// The alignment of a file's data that its attributes ask for.
uint32_t DataAlignment(uint8_t Attributes) {
  constexpr uint32_t Alignments[] = {8, 16, 128, 512, 1024, 4096, 32768, 65536};
  return Alignments[(Attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3];
}

// Where the files begin: after the header, or after the extended header.
uint32_t FirstFile(std::span<const uint8_t> Volume) {
  uint32_t At = Read16(Volume, 0x30);
  uint32_t Extended = Read16(Volume, 0x34);
  if (Extended != 0) At = std::max(At, Extended + Read32(Volume, Extended + 16));
  return AlignUp(At, 8);
}

bool IsPeimLike(uint8_t Type) { return Type == 0x03 || Type == 0x04 || Type == 0x06 || Type == 0x08; }

// Rebases the PE32 image of File (bytes of one FFS file) so that it runs at
// FileAddress + its offset in the file; refreshes the data checksum.
void RebaseFile(std::vector<uint8_t> &File, uint32_t FileAddress) {
  Pe32Place Place = FindPe32(File);
  RebaseImage(std::span(File).subspan(Place.Offset, Place.Length), FileAddress + Place.Offset);
  if (File[0x13] & FFS_ATTRIB_CHECKSUM)
    File[0x11] = imagebuilder::Checksum8(std::span(File).subspan(FileHeaderLength));
}

// Lays Files out from At, each at its data alignment with a pad file before
// it where needed; returns where the next file may go.
uint32_t PlaceFiles(std::vector<uint8_t> &Out, uint32_t At, const std::vector<std::vector<uint8_t>> &Files,
                    uint32_t VolumeBase, uint32_t Attributes) {
  for (std::vector<uint8_t> File : Files) {
    uint32_t Alignment = DataAlignment(File[0x13]);
    uint32_t Offset = AlignUp(At + FileHeaderLength, Alignment) - FileHeaderLength;
    while (Offset != At && Offset - At < FileHeaderLength) Offset += Alignment;
    if (uint64_t{Offset} + File.size() > Out.size()) throw std::runtime_error("the files do not fit the volume");
    if (Offset != At) {
      std::vector<uint8_t> Pad = imagebuilder::BuildPadFile(Offset - At, Attributes);
      std::copy(Pad.begin(), Pad.end(), Out.begin() + At);
    }
    RebaseFile(File, VolumeBase + Offset);
    std::copy(File.begin(), File.end(), Out.begin() + Offset);
    At = AlignUp(Offset + static_cast<uint32_t>(File.size()), 8);
  }
  return At;
}

}  // namespace

std::vector<VolumeFile> ListFiles(std::span<const uint8_t> Volume) {
  if (Volume.size() < 0x48 || Read32(Volume, 0x28) != EFI_FVH_SIGNATURE) throw std::runtime_error("not a firmware volume");
  uint32_t HeaderLength = Read16(Volume, 0x30);
  if (imagebuilder::Checksum16(Volume.first(HeaderLength)) != 0) throw std::runtime_error("volume header checksum is wrong");
  uint8_t Erase = imagebuilder::EraseByte(Read32(Volume, 0x2C));
  std::vector<VolumeFile> Files;
  for (uint32_t At = FirstFile(Volume); At + FileHeaderLength <= Volume.size(); ) {
    bool Free = std::all_of(Volume.begin() + At, Volume.begin() + At + FileHeaderLength,
                            [Erase](uint8_t B) { return B == Erase; });
    if (Free) break;
    uint32_t Size = Read24(Volume, At + 0x14);
    if (Size < FileHeaderLength || Size > Volume.size() - At) throw std::runtime_error("file runs past the volume");
    Files.push_back({ReadGuid(Volume, At), Volume[At + 0x12], Volume[At + 0x13], At, Size});
    At = AlignUp(At + Size, 8);
  }
  return Files;
}

std::vector<uint8_t> InsertFiles(std::span<const uint8_t> Volume, const VolumeInsertion &Insertion) {
  std::vector<VolumeFile> Files = ListFiles(Volume);
  uint32_t Attributes = Read32(Volume, 0x2C);
  uint32_t FilesEnd = Files.empty() ? FirstFile(Volume) : AlignUp(Files.back().Offset + Files.back().Size, 8);
  auto Found = std::find_if(Files.begin(), Files.end(), [&](const VolumeFile &F) {
    return Insertion.Before && imagebuilder::GuidsEqual(F.Name, *Insertion.Before);
  });
  if (Insertion.Before && Found == Files.end())
    throw std::runtime_error("no file " + imagebuilder::FormatGuid(*Insertion.Before));
  // What stays in place is copied as it is; the rest is rebuilt on erased bytes.
  uint32_t Kept = Found == Files.end() ? FilesEnd : Found->Offset;
  std::vector<uint8_t> Out(Volume.size(), imagebuilder::EraseByte(Attributes));
  std::copy(Volume.begin(), Volume.begin() + Kept, Out.begin());
  uint32_t End = FilesEnd;
  if (Found != Files.end()) {
    uint32_t At = Found->Offset;
    uint32_t Step = MinimumMove;
    for (auto F = Found; F != Files.end(); ++F) Step = std::max(Step, DataAlignment(F->Attributes));
    uint32_t Placed = PlaceFiles(Out, At, Insertion.BeforeFiles, Insertion.VolumeBase, Attributes);
    uint32_t Move = AlignUp(Placed + FileHeaderLength - At, Step);
    if (uint64_t{FilesEnd} + Move > Out.size()) throw std::runtime_error("the files do not fit the volume");
    std::vector<uint8_t> Pad = imagebuilder::BuildPadFile(At + Move - Placed, Attributes);
    std::copy(Pad.begin(), Pad.end(), Out.begin() + Placed);
    for (auto F = Found; F != Files.end(); ++F) {
      std::vector<uint8_t> File(Volume.begin() + F->Offset, Volume.begin() + F->Offset + F->Size);
      if (IsPeimLike(F->Type)) RebaseFile(File, Insertion.VolumeBase + F->Offset + Move);
      std::copy(File.begin(), File.end(), Out.begin() + F->Offset + Move);
    }
    End = FilesEnd + Move;
  }
  PlaceFiles(Out, End, Insertion.AppendedFiles, Insertion.VolumeBase, Attributes);
  return Out;
}

}  // namespace target
