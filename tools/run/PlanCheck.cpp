// SPDX-License-Identifier: BSD-2-Clause-Patent
// Checking a layout image against the plan: the model of the layout image
// compared with the module's bytes over each area's copied ranges.
#include "PlanCheck.h"

#include <algorithm>

#include "ModuleRecords.h"

namespace capsuleprep {

bool PlanOutcome::AllAsPlanned() const {
  return std::all_of(AreaAsPlanned.begin(), AreaAsPlanned.end(), [](bool Same) { return Same; });
}

PlanOutcome CheckPlan(const LayoutPlan &Plan, ImageSpan Image, std::span<const uint8_t> LayoutImage,
                      const HeaderBlockPlan *HeaderBlock) {
  std::vector<uint8_t> Model = ModelLayoutImage(Plan, Image);
  if (HeaderBlock && HeaderBlock->Fate == HeaderBlockFate::Placed) {
    std::copy_n(Image.begin() + HeaderBlock->BlockFlashOffset, HEADER_BLOCK_SIZE,
                Model.begin() + *HeaderBlock->File + HEADER_BLOCK_DATA_OFFSET);
  }
  PlanOutcome Outcome;
  for (const AreaPlan &Area : Plan.Areas) {
    bool Same = LayoutImage.size() == LAYOUT_IMAGE_SIZE;
    for (const PlannedCopy &C : Area.Copies) {
      if (!Same || C.Fate != CopyFate::Made) continue;
      auto From = static_cast<long>(C.LayoutOffset);
      Same = std::equal(Model.begin() + From, Model.begin() + From + C.Length, LayoutImage.begin() + From);
    }
    Outcome.AreaAsPlanned.push_back(Same);
  }
  return Outcome;
}

}  // namespace capsuleprep
