// SPDX-License-Identifier: BSD-2-Clause-Patent
// What `boot` finds out: the capsule's flash image inspected where the boot
// places it (component table, ROM layout, area plan, and for a flash-image
// capsule the steps of its conversion, run on the conversion scenario: the
// module ignores the conversion's status, so the boot alone cannot show
// it), the boot itself, and how the layout image the capsule ends with
// compares with the plan.
//
// Status: the EFI status of the module's work on the capsule as the end
// state shows it. For a flash-image capsule, the conversion's, from the
// module's own record of its steps: the status of the step that fails, else
// EFI_SUCCESS with the relocated copy holding the combined body (a copy that
// only looks like one while a step failed is not converted). For a layout capsule, intake's: EFI_SUCCESS once it is
// accepted in place with its component table.
#pragma once

#include <optional>

#include "BootRun.h"
#include "CapsuleFile.h"
#include "ConversionRun.h"
#include "Inspection.h"
#include "PlanCheck.h"

namespace capsuleprep {

struct Boot {
  CapsuleFile Input;
  Inspection Found;
  std::optional<ConversionSteps> Steps;  // flash-image capsules
  BootRun Run;
  EFI_STATUS Status = EFI_SUCCESS;
  std::optional<PlanOutcome> Outcome;  // when the capsule ends with a layout image
  // When the module refused the capsule: the rule it breaks. Status is
  // then meaningless; the capsule and its HOB are as they came.
  std::optional<std::string> Refusal;
  uint32_t MemoryTop = 0;       // of the permanent memory the core installed
  bool MemoryTopGiven = false;  // on the command line, not the default
};

// Throws ToolError when the flash image is not one, or when the memory top
// of Settings is out of bounds (MemoryTop.h).
Boot BootCapsule(CapsuleFile Capsule, const PlatformOptions &Options, const BootSettings &Settings = {});

// Judges B.Run's end state: Taken and Converted, the refusal, the status
// and the plan's outcome in the layout image the capsule ends with. Run
// again after the end state is replaced (by a real core's).
// A capsule left unconverted though its steps all succeed is an internal
// failure on the host machine; on a real core (HostMachine false) it is
// what that core did, and the status stays the steps'.
void JudgeBoot(Boot &B, bool HostMachine = true);

}  // namespace capsuleprep
