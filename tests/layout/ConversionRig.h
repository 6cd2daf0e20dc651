// SPDX-License-Identifier: BSD-2-Clause-Patent
// A whole conversion on the host machine's conversion scenario: the sample
// image placed in permanent memory, the SPI controller reporting the
// sample's BIOS region, the FullFlashImage PPI installed or not, and the
// capsule being written full of noise after its header, so that every byte
// the conversion writes, or must not write, can be checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ConversionScenario.h"
#include "Machine.h"
#include "SampleImage.h"
#include "layout/ExpectedLayout.h"

namespace layouttest {

// The sample and its built image, made before the scenario places it.
struct RigImage {
  imagebuilder::SampleImage Sample;
  imagebuilder::BuiltImage Built;
};

class ConversionRig : public RigImage, public host::ConversionScenario {
 public:
  // Installs memory and places the image: at ImageAt, or at the bottom of
  // free memory (then out of the free range the PHIT describes), on a
  // machine built with Config.
  ConversionRig(imagebuilder::SampleImage Sample, bool FullFlashImagePpi,
                std::optional<uint32_t> ImageAt = std::nullopt, const host::MachineConfig &Config = {});

  // The capsule, HeaderSize + 0x1680000 bytes: pages allocated as another
  // module allocates them (a memory-allocation HOB describes them), or
  // placed at an address (no HOB).
  void AllocateCapsule(uint32_t HeaderSize = 0x20);
  void PlaceCapsule(uint32_t Address, uint32_t HeaderSize = 0x20);

  // Fills the first 0x680000 bytes of the capsule's body, where the layout
  // image is assembled, with other noise and returns it.
  std::vector<uint8_t> ScribbleBody(uint32_t Seed = 9);

  EFI_STATUS Convert();

  // "" when the capsule's memory holds its header as before, then the
  // expected layout image, then the image, then what it held before; or
  // when all of it is as before.
  std::string ConvertedDifference(const ExpectedLayout &Expected) const;
  std::string UntouchedDifference() const;

  // The AllocatePages calls of the conversion.
  std::vector<std::vector<uint64_t>> AllocatePagesCalls() const;
  bool ComponentTablePublished() const;

  uint32_t HeaderSize = 0;
  std::vector<uint8_t> CapsuleBefore;

 private:
  void FillCapsule(uint32_t Size);
};

}  // namespace layouttest
