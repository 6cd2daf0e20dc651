// SPDX-License-Identifier: BSD-2-Clause-Patent
// A conversion as capsule relocation meets it on a board, set up on the host
// machine: permanent memory installed, the SPI controller's BIOS region
// register, the FullFlashImage PPI installed or not, the 16 MB flash image
// placed, and the capsule's memory into whose body the conversion writes.
// The tool, the tests and the benchmarks all set a conversion up this way;
// they call the module's driver (or its steps) on Capsule and Image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Machine.h"
#include "ModuleRecords.h"

namespace host {

struct ConversionPlatform {
  uint32_t BiosRegionRegister = 0x0FFF0000;
  bool FullFlashImagePpi = false;
};

class ConversionScenario {
 public:
  // Installs memory, sets the register, places the image at ImageAt (or at
  // the bottom of free memory, then out of the free range the PHIT
  // describes) and installs the PPI when asked, on a machine built with
  // Config. Needs this thread to have no other Machine alive.
  ConversionScenario(std::span<const uint8_t> Image, const ConversionPlatform &Platform,
                     std::optional<uint32_t> ImageAt = std::nullopt, const MachineConfig &Config = {});

  // The capsule's memory, Length bytes: pages allocated as another module
  // allocates them (a memory-allocation HOB describes them), or placed at
  // Address (no HOB). Returns the capsule's address, 0 when the pages could
  // not be allocated.
  uint32_t AllocateCapsule(uint64_t Length);
  uint32_t PlaceCapsule(uint32_t Address, uint64_t Length);

  // The capsule's first bytes: its header, and what its body holds before.
  void WriteCapsule(std::span<const uint8_t> Bytes);
  // The combined body behind the capsule's header, as its HeaderSize says.
  uint32_t Body() const;
  std::vector<uint8_t> CapsuleBytes(uint64_t Length) const;

  // Every component table the module published, as its HOB data.
  std::vector<std::span<uint8_t>> PublishedTables() const;

  Machine M;
  uint32_t Image = 0;
  uint32_t Capsule = 0;
  uint64_t CapsuleMemory = 0;  // the bytes from Capsule on that are the capsule's
};

}  // namespace host
