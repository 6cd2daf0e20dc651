// SPDX-License-Identifier: BSD-2-Clause-Patent
// Builder images that the conversion's steps fail on or that exercise the
// area plan's rules: the sample with its ROM layout records rewritten (same
// count, so the file keeps its size), without an "IBB", or without a ROM
// layout file. All bytes come from the image builder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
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

// The sample whose ROM layout header states Count areas, its records
// followed by whatever bytes lie after them in the IBB.
ib::FlashImageDescription WithAreaCount(const ib::SampleImage &Sample, uint32_t Count);

// The sample whose directory entry of that component states Length.
ib::FlashImageDescription WithComponentLength(const ib::SampleImage &Sample, const std::string &Name,
                                              uint32_t Length);

// The sample whose directory holding that component states EntryCount.
ib::FlashImageDescription WithDirectoryCount(const ib::SampleImage &Sample, const std::string &Name,
                                             uint32_t EntryCount);

// The area of the sample at that address.
ib::RomAreaDescription &AreaAt(std::vector<ib::RomAreaDescription> &Areas, uint64_t Address);

}  // namespace tooltest
