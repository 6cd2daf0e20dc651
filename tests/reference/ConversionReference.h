// SPDX-License-Identifier: BSD-2-Clause-Patent
// A plain reference for what a conversion of a 16 MB flash image gives:
// the component table, the IBB, the ROM layout found, the layout image's
// copies and the header block, the status and the step that failed. It is
// written from the firmware's rules alone, position by position and field
// by field, with host-side C++ and nothing of the module's code, so that
// the fuzz harnesses and the boundary tests can hold the module's exact
// answers against it. It reads the image through a byte view and never
// touches the machine.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ModuleRecords.h"

namespace reference {

// The 16 MB flash image as the module sees it: its bytes, at Address.
struct ImageView {
  std::span<const uint8_t> Bytes;
  uint32_t Address = 0;

  // Whether [At, At + Length) starts inside the image and ends within it.
  bool Holds(uint32_t At, uint64_t Length) const;
  uint8_t Byte(uint32_t At) const;
  uint16_t U16(uint32_t At) const;
  uint32_t U32(uint32_t At) const;
};

// What the platform tells the conversion.
struct Platform {
  bool FullFlashImagePpi = false;
  uint32_t BiosRegionRegister = 0;  // the SPI controller's BIOS region register
};

struct Copy {
  uint64_t Offset = 0;  // in the layout image
  uint32_t Source = 0;  // an address in the image
  uint32_t Length = 0;
  bool operator==(const Copy &) const = default;
};

struct Assembly {
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<Copy> Made;  // the copies made, in order (also when Status is an error)
};

struct Conversion {
  EFI_STATUS Status = EFI_SUCCESS;
  uint32_t FailedStep = 0;  // 1 table, 2 IBB lookup, 3 ROM layout search, 4 assembly; 0 on success
  bool FixedLayout = false;
  uint32_t ImageBase = 0;
  bool TablePublished = false;
  std::vector<COMPONENT_ENTRY> Table;
  uint32_t IbbAddress = 0;
  uint32_t IbbSize = 0;
  uint32_t Areas = 0;
  uint32_t EntrySize = 0;
  uint32_t TotalSize = 0;
  uint32_t AreaCount = 0;
  Assembly Assembled;
  EFI_STATUS HeaderBlockStatus = EFI_SUCCESS;  // on success only
  std::optional<uint32_t> HeaderBlockData;     // where the block went in the layout image
};

// The entries one boot partition yields, and its count as the counting pass
// gives it (saturating at 0xFFFFFFFF). EndOffset, when given, receives
// Offset + Size of the last component partition walked.
struct PartitionWalk {
  uint32_t Count = 0;
  std::vector<COMPONENT_ENTRY> Entries;
};
PartitionWalk WalkBootPartition(const ImageView &Image, uint32_t PartitionBase, uint32_t FlashOffset,
                                uint32_t *EndOffset);
// The count alone, without the entries.
uint32_t CountBootPartition(const ImageView &Image, uint32_t PartitionBase);

// The BIOS region's base and limit from the controller's register.
uint32_t BiosRegionBase(uint32_t Register);
uint32_t BiosRegionLimit(uint32_t Register);

// The component table of the image with its first boot partition at
// ImageBase, or nothing when it is refused (more entries than a HOB holds).
std::optional<std::vector<COMPONENT_ENTRY>> ComponentTable(const ImageView &Image, uint32_t ImageBase,
                                                           bool FixedLayout, uint32_t BiosRegionRegister);

// The assembly of AreaCount records (40 bytes each, from Records) from the
// table's components. Refuses more than 255 areas.
Assembly AssembleLayout(const ImageView &Image, const std::vector<COMPONENT_ENTRY> &Table,
                        std::span<const ROM_AREA> Records);

// The whole conversion. LayoutImage holds the 0x680000 bytes the body's
// layout image holds before; on success it is left as the conversion leaves
// it (the header block placed too).
Conversion Convert(const ImageView &Image, const Platform &P, std::span<uint8_t> LayoutImage);

// Whether the two ranges hold the same bytes.
bool SameBytes(std::span<const uint8_t> A, std::span<const uint8_t> B);

// "" when the two tables are equal, else the first difference in words.
std::string TableDifference(const std::vector<COMPONENT_ENTRY> &Expected, const COMPONENT_ENTRY *Got,
                            uint32_t GotCount);

}  // namespace reference
