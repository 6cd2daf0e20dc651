// SPDX-License-Identifier: BSD-2-Clause-Patent
// What a sample image's layout image must hold, worked out from the sample's
// description (its ROM areas) and the builder's map (where each component,
// volume and partition landed), never from the module's code:
//   - the NvStorage halves, the second 0x20000 bytes into the component;
//   - OBB, IBBR, FSPS and FVROMHOLE whole, where what a component's
//     directory places past its partition's end lies in the extended OBB
//     partition, and the OBB area continuing into that partition;
//   - the IBB's first volume at its area(s), the rest at the IBB tail area;
//   - the IBBL's last (4 KB) volume at its area, the rest at the IBBL head;
//   - the header block in the data of the header-block file, which the
//     IBBR carries.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ImageBuilder.h"
#include "SampleImage.h"

namespace layouttest {

struct ExpectedLayout {
  std::vector<uint8_t> Assembled;  // the layout image after the assembly
  std::vector<uint8_t> Layout;     // the layout image in the body: with the header block placed
  uint32_t HeaderBlockData = 0;    // where the header block lies in it
};

// Before is what the layout image's memory held: the bytes no area covers
// keep it. Without ObbContinues the OBB area gets the OBB alone: the
// component table's ExtOBB entry has Size 0 when a component ends exactly
// at the extended OBB boundary, as the FVROMHOLE of a sample without a
// descriptor does when the BIOS region places that boundary at the OBB
// partition's end.
ExpectedLayout ExpectLayout(const imagebuilder::SampleImage &Sample, const imagebuilder::BuiltImage &Built,
                            std::span<const uint8_t> Before, bool ObbContinues = true);

}  // namespace layouttest
