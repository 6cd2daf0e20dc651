// SPDX-License-Identifier: BSD-2-Clause-Patent
// What `convert` finds out about an image, and what `boot` reuses for the
// flash image of a flash-image capsule: the inspection (component table,
// ROM layout, area plan), the module's conversion and the step that failed,
// from the same run, and how the layout image produced compares with the
// plan.
#pragma once

#include <optional>
#include <string>

#include "ConversionRun.h"
#include "Inspection.h"
#include "PlanCheck.h"

namespace capsuleprep {

struct Conversion {
  Inspection Found;
  ConversionResult Result;
  ConversionSteps Steps;
  std::optional<PlanOutcome> Outcome;  // with a plan and a layout image
};

// Inspects and converts the image in one run of the module.
Conversion ConvertImage(ImageFile Image, const PlatformOptions &Options);

// "the ROM layout search: EFI_NOT_FOUND: no ROM layout file in the IBB (...)",
// naming the step that failed and why, for a conversion that failed with
// Status: the steps' failing step, the tool's reading of the image for why.
std::string ConversionFailure(const Inspection &Found, const ConversionSteps &Steps, EFI_STATUS Status);
std::string ConversionFailure(const Conversion &C);

}  // namespace capsuleprep
