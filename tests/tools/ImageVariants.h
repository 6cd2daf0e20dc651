// Builder images that the conversion's steps fail on or that exercise the
// area plan's rules: the sample with its ROM layout records rewritten (same
// count, so the file keeps its size), without an "IBB", or without a ROM
// layout file. All bytes come from the image builder.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ImageBuilder.h"
#include "SampleImage.h"

namespace tooltest {

namespace ib = imagebuilder;

using AreaEdit = std::function<void(std::vector<ib::RomAreaDescription> &Areas)>;

// The sample with its ROM layout header and records rewritten over the
// original file: the records edited, EntrySize as given.
ib::FlashImageDescription WithRomAreas(const ib::SampleImage &Sample, const AreaEdit &Edit,
                                       uint32_t EntrySize = ib::RomAreaLength);

// The sample whose "IBB" component is named "IBX".
ib::FlashImageDescription WithoutIbb(const ib::SampleImage &Sample);

// The sample whose ROM layout file has lost its name.
ib::FlashImageDescription WithoutRomLayout(const ib::SampleImage &Sample);

// The area of the sample at that address.
ib::RomAreaDescription &AreaAt(std::vector<ib::RomAreaDescription> &Areas, uint64_t Address);

}  // namespace tooltest
