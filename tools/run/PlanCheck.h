// SPDX-License-Identifier: BSD-2-Clause-Patent
// Holding a layout image that the module produced against the area plan:
// for each area, whether every copy the plan makes for it left the image's
// bytes where the plan says, a later copy winning where two overlap, and
// the header block over them when it was placed. This is the outcome shown
// beside the plan after a conversion or a boot.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "AreaPlan.h"
#include "HeaderBlockPlan.h"

namespace capsuleprep {

struct PlanOutcome {
  std::vector<bool> AreaAsPlanned;  // one per area of the plan
  bool AllAsPlanned() const;
};

// LayoutImage: the module's 0x680000-byte layout image. HeaderBlock: the
// header block's plan when the image holds it placed (the assembled image
// of a finished conversion), else null.
PlanOutcome CheckPlan(const LayoutPlan &Plan, ImageSpan Image, std::span<const uint8_t> LayoutImage,
                      const HeaderBlockPlan *HeaderBlock);

}  // namespace capsuleprep
