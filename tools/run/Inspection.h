// SPDX-License-Identifier: BSD-2-Clause-Patent
// What `inspect` finds in an image, and what later commands build on: the
// image, the platform it was run on, the module's conversion run once on
// the conversion scenario (its component-table build, its ROM layout search
// in the IBB, its area plan and header-block place, its steps and result),
// and the tool's reading of both boot partitions where the module placed
// them.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "AreaPlan.h"
#include "ComponentTableRun.h"
#include "ConversionRun.h"
#include "HeaderBlockPlan.h"
#include "ImageFile.h"
#include "PartitionView.h"
#include "Platform.h"
#include "RomLayoutRun.h"

namespace capsuleprep {

struct Inspection {
  ImageFile Image;
  Platform Settings;
  ComponentTableRun Run;
  std::array<BootPartitionView, 2> BootPartitions;
  RomLayoutSearch Layout;
  // Present when the ROM layout was found in a published table's IBB.
  std::optional<LayoutPlan> Plan;
  // Present when the plan's assembly succeeds: what the conversion then
  // does with the header block.
  std::optional<HeaderBlockPlan> HeaderBlock;
  // The conversion itself: its result and its steps.
  ConversionResult Result;
  ConversionSteps Steps;
};

// Runs the module's conversion and reads the boot partitions, whatever the
// 16 MB hold: the module takes every image. The image is placed at Address
// in the machine's memory (default: where the core places buffers), as a
// command that runs the module on it elsewhere needs.
Inspection InspectImage(ImageFile Image, const PlatformOptions &Options,
                        std::optional<uint32_t> Address = std::nullopt, CapsuleCopy Copy = CapsuleCopy::Drop);

// Why the image looks unlike a flash image, when it does: no flash
// descriptor and no partition table where either boot partition begins.
std::optional<std::string> UnlikeFlashImage(const Inspection &Found);

// The extended OBB boundary of the module's adjustment, for the end offset
// the second boot partition reports (0 when it reports none).
uint32_t ExtendedObbBoundary(const Inspection &Found);

}  // namespace capsuleprep
