// SPDX-License-Identifier: BSD-2-Clause-Patent
// A PE32 image as a firmware volume holds it for execution in place: its
// file layout is its memory layout, so an offset in the file is an RVA. A
// volume build rebases such an image to the address where it lies by
// applying its base relocations.
#pragma once

#include <cstdint>
#include <span>

namespace target {

struct PeLayout {
  uint32_t ImageBase = 0;
  uint32_t SectionAlignment = 0;
  uint32_t SizeOfImage = 0;
  uint32_t RelocationRva = 0;
  uint32_t RelocationSize = 0;
};

// Throws std::runtime_error unless Image is an IA-32 PE32 image whose
// sections lie at the same offsets in the file as in memory, all within it.
PeLayout ReadFlatImage(std::span<const uint8_t> Image);

// Moves the image's base to NewBase: every HIGHLOW relocation and ImageBase
// gain the difference. Throws on a relocation block or type it cannot apply.
void RebaseImage(std::span<uint8_t> Image, uint32_t NewBase);

}  // namespace target
