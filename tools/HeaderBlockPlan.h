// What the conversion will do with the header block once the layout image is
// assembled, worked out by the tool: the 4 KB that end where the image's
// first boot partition ends (by the image's own flash descriptor: base plus
// half the BIOS region, 16-bit fields; 0x400000 without one) go into the
// section of the header-block file, which is the first position of the
// layout image that carries HeaderBlockFileGuid, when that file's section
// type is 0x18 with HeaderBlockSectionGuid, the block lies in the image and
// begins with LayoutCapsuleGuid, and the section has room for it.
//
// The layout image is the plan's model of it: bytes that no copy writes are
// taken as zero, as they are in fresh pages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "AreaPlan.h"

namespace capsuleprep {

enum class HeaderBlockFate {
  Placed,
  NoFile,             // no position of the layout image carries the file's GUID
  SectionType,        // the first such position's section type is not 0x18
  SectionGuid,        // nor its sub-type GUID the header-block section's
  BlockOutsideImage,  // the descriptor puts the block outside the 16 MB
  NoRoom,             // the section's 4 KB would run past the layout image's end
  NoCapsuleGuid,      // the block does not begin with LayoutCapsuleGuid
};

struct HeaderBlockPlan {
  uint32_t End = 0;               // flash offset where the first boot partition ends
  uint32_t BlockFlashOffset = 0;  // End - 0x1000
  std::optional<uint32_t> File;   // layout offset of the header-block file
  HeaderBlockFate Fate = HeaderBlockFate::NoFile;
};

constexpr uint32_t kHeaderBlockSize = 0x1000;
constexpr uint32_t kHeaderBlockDataOffset = 0x2C;  // from the file's first byte

// Layout: the model of the layout image (ModelLayoutImage).
HeaderBlockPlan PlanHeaderBlock(ImageSpan Image, std::span<const uint8_t> Layout);

// The layout image that the plan's copies make, in order, over zero bytes.
std::vector<uint8_t> ModelLayoutImage(const LayoutPlan &Plan, ImageSpan Image);

}  // namespace capsuleprep
