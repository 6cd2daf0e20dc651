// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading the headers of a flat PE32 image and applying its base relocations.
#include "PeImage.h"

#include <stdexcept>
#include <string>

namespace target {
namespace {

constexpr uint16_t Pe32Magic = 0x10B;
constexpr uint16_t MachineI386 = 0x014C;
constexpr uint32_t BaseRelocationDirectory = 5;
constexpr uint16_t RelocationAbsolute = 0;
constexpr uint16_t RelocationHighLow = 3;

uint16_t Read16(std::span<const uint8_t> Bytes, uint64_t At) {
  if (At + 2 > Bytes.size()) throw std::runtime_error("PE image truncated at " + std::to_string(At));
  return static_cast<uint16_t>(Bytes[At] | Bytes[At + 1] << 8);
}

uint32_t Read32(std::span<const uint8_t> Bytes, uint64_t At) {
  return Read16(Bytes, At) | static_cast<uint32_t>(Read16(Bytes, At + 2)) << 16;
}

void Write32(std::span<uint8_t> Bytes, uint64_t At, uint32_t Value) {
  for (unsigned I = 0; I < 4; ++I) Bytes[At + I] = static_cast<uint8_t>(Value >> (8 * I));
}

// The offset of the optional header, after checking the signatures.
uint32_t OptionalHeader(std::span<const uint8_t> Image) {
  if (Read16(Image, 0) != 0x5A4D) throw std::runtime_error("not a PE image (no MZ)");
  uint32_t Pe = Read32(Image, 0x3C);
  if (Read32(Image, Pe) != 0x00004550) throw std::runtime_error("not a PE image (no PE signature)");
  if (Read16(Image, Pe + 4) != MachineI386) throw std::runtime_error("not an IA-32 image");
  if (Read16(Image, Pe + 24) != Pe32Magic) throw std::runtime_error("not a PE32 image");
  return Pe + 24;
}

}  // namespace

PeLayout ReadFlatImage(std::span<const uint8_t> Image) {
  uint32_t Optional = OptionalHeader(Image);
  uint32_t Pe = Optional - 24;
  PeLayout Layout;
  Layout.ImageBase = Read32(Image, Optional + 28);
  Layout.SectionAlignment = Read32(Image, Optional + 32);
  uint32_t FileAlignment = Read32(Image, Optional + 36);
  Layout.SizeOfImage = Read32(Image, Optional + 56);
  if (Layout.SectionAlignment != FileAlignment)
    throw std::runtime_error("file and memory layouts differ (FileAlignment " + std::to_string(FileAlignment) +
                             ", SectionAlignment " + std::to_string(Layout.SectionAlignment) + ")");
  if (Read32(Image, Optional + 92) > BaseRelocationDirectory) {
    Layout.RelocationRva = Read32(Image, Optional + 96 + 8 * BaseRelocationDirectory);
    Layout.RelocationSize = Read32(Image, Optional + 100 + 8 * BaseRelocationDirectory);
  }
  uint16_t Sections = Read16(Image, Pe + 6);
  uint32_t Table = Optional + Read16(Image, Pe + 20);
  for (uint16_t I = 0; I < Sections; ++I) {
    uint32_t Header = Table + 40u * I;
    uint32_t VirtualSize = Read32(Image, Header + 8), Rva = Read32(Image, Header + 12);
    uint32_t RawSize = Read32(Image, Header + 16), RawOffset = Read32(Image, Header + 20);
    if (RawSize != 0 && RawOffset != Rva) throw std::runtime_error("a section lies elsewhere in the file than in memory");
    if (RawSize < VirtualSize || uint64_t{RawOffset} + RawSize > Image.size())
      throw std::runtime_error("a section's bytes are not all in the file");
  }
  if (uint64_t{Layout.RelocationRva} + Layout.RelocationSize > Image.size())
    throw std::runtime_error("base relocations outside the image");
  return Layout;
}

void RebaseImage(std::span<uint8_t> Image, uint32_t NewBase) {
  PeLayout Layout = ReadFlatImage(Image);
  uint32_t Delta = NewBase - Layout.ImageBase;
  uint32_t Block = Layout.RelocationRva, End = Layout.RelocationRva + Layout.RelocationSize;
  while (Block + 8 <= End) {
    uint32_t Page = Read32(Image, Block), Size = Read32(Image, Block + 4);
    if (Size < 8 || Size > End - Block) throw std::runtime_error("malformed base relocation block");
    for (uint32_t Entry = Block + 8; Entry + 2 <= Block + Size; Entry += 2) {
      uint16_t Value = Read16(Image, Entry);
      uint16_t Type = Value >> 12;
      if (Type == RelocationAbsolute) continue;
      if (Type != RelocationHighLow) throw std::runtime_error("base relocation type " + std::to_string(Type));
      uint64_t At = uint64_t{Page} + (Value & 0x0FFF);
      if (At + 4 > Image.size()) throw std::runtime_error("base relocation outside the image");
      Write32(Image, At, Read32(Image, At) + Delta);
    }
    Block += Size;
  }
  Write32(Image, OptionalHeader(Image) + 28, NewBase);
}

}  // namespace target
