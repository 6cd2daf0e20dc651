// What `boot` finds out: the capsule's flash image inspected where the boot
// places it (component table, ROM layout, area plan, and for a flash-image
// capsule the steps of its conversion, run on the conversion scenario: the
// module ignores the conversion's status, so the boot alone cannot show
// it), the boot itself, and how the layout image the capsule ends with
// compares with the plan.
//
// Status: the EFI status of the module's work on the capsule as the end
// state shows it. For a flash-image capsule, the conversion's: EFI_SUCCESS
// when the relocated copy holds the combined body, else the status of the
// step that fails. For a layout capsule, intake's: EFI_SUCCESS once it is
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
  uint32_t MemoryTop = 0;               // of the permanent memory the core installed
  bool MemoryTopGiven = false;          // on the command line, not the default
};

// Throws ToolError when the flash image is not one, when the memory top
// (MemoryTop.h; empty for the default) is out of bounds, or when the
// module refuses the capsule (naming the rule it breaks).
Boot BootCapsule(CapsuleFile Capsule, const PlatformOptions &Options, const std::string &MemoryTop = {});

}  // namespace capsuleprep
