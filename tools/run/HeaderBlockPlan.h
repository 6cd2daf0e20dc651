// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the conversion does with the header block once the layout image is
// assembled, as the module's LocateHeaderBlock finds it in the assembled
// layout image: the 4 KB that end where the image's first boot partition
// ends (HeaderBlockEnd) go into the section of the header-block file, the
// first position of the layout image that carries HeaderBlockFileGuid,
// unless a test of the file, the section or the block fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "AreaPlan.h"
#include "HeaderBlock.h"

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

// The module's place, for the image at Image whose first boot partition
// ends at End (HeaderBlockEnd less the image's address).
HeaderBlockPlan RenderHeaderBlockPlan(const HEADER_BLOCK_PLACE &Place, uint32_t Image, uint32_t End);

// The layout image that the plan's copies make, in order, over zero bytes.
std::vector<uint8_t> ModelLayoutImage(const LayoutPlan &Plan, ImageSpan Image);

}  // namespace capsuleprep
