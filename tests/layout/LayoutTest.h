// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fixture of the layout conversion tests: builder images and files placed
// in the host machine's memory, ROM area records and component tables as
// plain values, noise that tells every byte position apart, and a compact
// report of where two large byte ranges first differ.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "LayoutFiles.h"
#include "flashimage/FlashImageTest.h"

namespace layouttest {

namespace ib = imagebuilder;
using flashtest::Entry;

// Bytes that differ from position to position, from a seed: a copy taken
// from a wrong offset, or made where none belongs, shows.
std::vector<uint8_t> Noise(size_t Length, uint32_t Seed);

// A volume of Length bytes (FvLength) holding one file of noise.
ib::FirmwareVolumeDescription NoiseVolume(uint32_t Length, uint32_t Seed);

// The bytes of one FFS file as the builder writes it into a volume.
std::vector<uint8_t> FileBytes(const ib::FfsFileDescription &File);

// The bytes of a GUID as it lies in memory.
inline std::vector<uint8_t> GuidBytes(const EFI_GUID &Guid) {
  std::vector<uint8_t> Bytes(sizeof(EFI_GUID));
  std::memcpy(Bytes.data(), &Guid, sizeof(Guid));
  return Bytes;
}

// The bytes with one of them changed.
inline std::vector<uint8_t> Altered(std::vector<uint8_t> Bytes, size_t Offset, uint8_t Value) {
  Bytes[Offset] = Value;
  return Bytes;
}

// "" when the ranges are equal; otherwise where they first differ, the
// bytes there and how many bytes differ in all.
std::string Difference(std::span<const uint8_t> Expected, std::span<const uint8_t> Actual);

// An area of the ROM layout.
inline ib::RomAreaDescription Area(uint64_t Address, uint32_t Offset, uint32_t Size, const EFI_GUID &Guid = {}) {
  return {Guid, Address, Offset, Size};
}

// One copy into the layout image: Length bytes from flash offset From to
// layout-image offset To.
struct Copy {
  uint32_t To = 0;
  uint32_t From = 0;
  uint32_t Length = 0;
};

class LayoutTest : public flashtest::FlashImageTest {
 protected:
  // A component table holding these entries, ending against a guard page.
  // Names are copied as 12 bytes, so a name may carry bytes after a NUL.
  COMPONENT_TABLE *TableOf(const std::vector<Entry> &Values);

  // The 40-byte records of these areas, ending against a guard page.
  uint32_t PlaceAreas(const std::vector<ib::RomAreaDescription> &Areas);

  // Simulated memory as a host byte vector, and a span over it.
  std::vector<uint8_t> Read(uint32_t Address, uint64_t Length) { return M.Memory.Read(Address, Length); }
  std::span<const uint8_t> View(uint32_t Address, size_t Length) {
    return {reinterpret_cast<const uint8_t *>(M.Memory.Pointer(Address)), Length};
  }
};

}  // namespace layouttest
