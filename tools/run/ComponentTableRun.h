// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the module's component-table build did on a flash image, as the
// conversion ran it: the FullFlashImage PPI decides FixedLayout, and
// without FixedLayout the first boot partition lies at the image plus the
// BIOS region base that the module reads from the simulated controller.
// What the module published is copied out before the machine goes, so the
// result outlives it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "ImageBytes.h"
#include "ComponentTable.h"
#include "ModuleRecords.h"
#include "Platform.h"
#include "Uefi.h"

namespace capsuleprep {

// One entry of the module's COMPONENT_TABLE HOB, its 12 name bytes raw.
struct PublishedComponent {
  std::array<char, 12> Name{};
  uint32_t FlashOffset = 0;
  uint32_t Size = 0;
  uint32_t Address = 0;
};

struct ComponentTableRun {
  uint32_t ImageAddress = 0;  // the image's first byte in the machine's memory
  bool FixedLayout = false;
  uint32_t BiosRegionRegister = 0;
  // What the module's region reads gave (used when FixedLayout is 0).
  uint32_t BiosRegionBase = 0;
  uint32_t BiosRegionLimit = 0;
  // Flash offsets of the two boot partitions' first tables, as the module
  // computes them (image base - image, and that plus the second's offset).
  std::array<uint32_t, 2> BootPartitions{};
  // The region the module's ExtOBB adjustment reads (BootPartitionRegion).
  BOOT_PARTITION_REGION Region{};
  EFI_STATUS Status = 0;
  // The table as published, in table order; absent when no HOB was made.
  std::optional<std::vector<PublishedComponent>> Components;
  // FindIbb over the published table: flash offset and size of "IBB".
  std::optional<std::pair<uint32_t, uint32_t>> Ibb;
};

PublishedComponent FromEntry(const COMPONENT_ENTRY &Entry);

// The entries of a COMPONENT_TABLE HOB's data: Count, then Count entries,
// read only as far as the data reaches.
std::vector<PublishedComponent> ReadComponentTable(std::span<const uint8_t> Data);

}  // namespace capsuleprep
