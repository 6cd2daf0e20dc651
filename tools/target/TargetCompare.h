// SPDX-License-Identifier: BSD-2-Clause-Patent
// The host machine's end state held against a real core's, field by field:
// the boot mode, every update-state record, the capsule HOB (its Length,
// and whether it still names the incoming capsule: relocated pages lie
// where each core puts them), the image-address HOB, the component table,
// the bytes of the capsule the capsule HOB describes, and the flash
// controller's command and status registers.
#pragma once

#include <string>
#include <vector>

#include "BootRun.h"
#include "TargetRun.h"

namespace capsuleprep {

struct TargetDifference {
  std::string Field;  // as the JSON names it
  std::string Host;   // each side's value as text
  std::string Target;
};

std::vector<TargetDifference> CompareEndStates(const BootRun &Host, const TargetEnd &Target);

}  // namespace capsuleprep
