// SPDX-License-Identifier: BSD-2-Clause-Patent
// The heaviest inputs the conversion takes, as image descriptions: the most
// bytes a ROM layout of 255 areas can have copied, and the largest component
// table, in the order its sort likes least, searched whole by every area.
// The worst-input benchmark converts each beside the sample; the tests hold
// each to what it is meant to exercise.
#pragma once

#include <string>
#include <vector>

#include "SampleImage.h"

namespace imagebuilder {

struct WorstImage {
  std::string Name;
  SampleImage Image;  // the description, its ROM areas and BIOS region register
  bool FullFlashImagePpi = false;
};

// The sample with 245 OBB areas among its 255: each gets the OBB and the
// ExtOBB appended to it, 0x4AB000 bytes.
WorstImage ObbCopiesImage();

// An image without a descriptor (boot partitions at 0 and 0x400000, no
// FullFlashImage PPI) whose IBB is 0xD00000 bytes: a first volume of
// 0x680000 bytes, holding the ROM layout near its start, and as many bytes
// after it. The layout's 255 areas are the IBB tail area and 254 IBB areas,
// each taking the first volume and sending the rest to the tail area: 13 MB
// copied per area, the most one area can have, and the ROM layout search
// walks down almost all of the 13 MB.
WorstImage SplitIbbCopiesImage();

// An image without a descriptor whose first boot partition lists
// MaxComponents components (the most a component table's HOB holds), the
// directory's in descending flash offsets with the extended OBB partition
// last, so the exchange sort runs over the whole table; the 255 areas all
// name "FSPS", which no component has, so each area's search walks it all.
constexpr unsigned MaxComponents = 2729;
WorstImage LargestTableImage();

// The split IBB's image with two of its areas (the tail area and one IBB
// area), the ROM layout file near the IBB's start as there, and the first
// dword of the file's name on a candidate of the search every 64 bytes of
// the IBB above its first volume (0x680000 bytes of the 0xD00000): every
// block the search sweeps there may hold the file.
WorstImage DenseRomLayoutNameImage();

// The same image with the first volume, which the conversion copies into
// the layout image, holding beside the ROM layout file a raw file whose data
// has the header-block file name's first two bytes every 64 bytes, and no
// header-block file: every block of the layout image that the header-block
// search sweeps may hold the file.
WorstImage DenseHeaderBlockNameImage();

// The same image whose raw file has, in every 16 bytes of the layout image
// it covers, the header-block file name's first dword at the offsets 2 and
// 12: the byte that ends the 16 (0x41, twice in the name) lets the search
// through to both positions, and each then passes the first dword's test.
WorstImage DenseHeaderBlockSamplesImage();

// All of them, in the order above.
std::vector<WorstImage> WorstImages();

}  // namespace imagebuilder
