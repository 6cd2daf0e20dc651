// What `inspect` finds in an image, and what later commands build on: the
// image, the platform it was run on, the module's component-table build and
// the tool's reading of both boot partitions where the module placed them.
#pragma once

#include <array>

#include "ComponentTableRun.h"
#include "ImageFile.h"
#include "PartitionView.h"
#include "Platform.h"

namespace capsuleprep {

struct Inspection {
  ImageFile Image;
  Platform Settings;
  ComponentTableRun Run;
  std::array<BootPartitionView, 2> BootPartitions;
};

// Runs the build and reads the boot partitions. Throws ToolError when the
// image is not a flash image: no flash descriptor and no partition table
// where either boot partition should begin.
Inspection InspectImage(ImageFile Image, const PlatformOptions &Options);

// The extended OBB boundary of the module's adjustment: the second boot
// partition's flash offset plus its end offset (0 when it reports none), or
// 0x800000 plus the end offset with FixedLayout.
uint32_t ExtendedObbBoundary(const Inspection &Found);

}  // namespace capsuleprep
