// SPDX-License-Identifier: BSD-2-Clause-Patent
// Rendering the module's header-block place, and the model layout image the
// plan's copies make.
#include "HeaderBlockPlan.h"

#include <algorithm>

#include "ModuleRecords.h"

namespace capsuleprep {

HeaderBlockPlan RenderHeaderBlockPlan(const HEADER_BLOCK_PLACE &Place, uint32_t Image, uint32_t End) {
  HeaderBlockPlan Plan;
  Plan.End = End;
  Plan.BlockFlashOffset = Place.Block - Image;
  if (Place.FileOffset != LAYOUT_IMAGE_SIZE) Plan.File = Place.FileOffset;
  static constexpr HeaderBlockFate Fates[] = {HeaderBlockFate::Placed,
                                              HeaderBlockFate::NoFile,
                                              HeaderBlockFate::SectionType,
                                              HeaderBlockFate::SectionGuid,
                                              HeaderBlockFate::BlockOutsideImage,
                                              HeaderBlockFate::NoRoom,
                                              HeaderBlockFate::NoCapsuleGuid};
  static_assert(std::size(Fates) == HeaderBlockNoCapsuleGuid + 1);
  Plan.Fate = Fates[Place.Fate];
  return Plan;
}

std::vector<uint8_t> ModelLayoutImage(const LayoutPlan &Plan, ImageSpan Image) {
  std::vector<uint8_t> Model(LAYOUT_IMAGE_SIZE, 0);
  for (const PlannedCopy &C : MadeCopies(Plan)) {
    std::copy_n(Image.begin() + C.FlashOffset, C.Length, Model.begin() + static_cast<long>(C.LayoutOffset));
  }
  return Model;
}

}  // namespace capsuleprep
