// Inspecting an image: the module's build, then the tool's own reading.
#include "Inspection.h"

#include "HexFormat.h"
#include "ToolError.h"

namespace capsuleprep {
namespace {

bool StartsWithTable(const BootPartitionView &Partition) {
  TableState First = Partition.Tables.front().State;
  return First != TableState::OutsideImage && First != TableState::BadSignature;
}

void CheckIsFlashImage(const Inspection &Found) {
  if (Found.Image.HasDescriptor() || StartsWithTable(Found.BootPartitions[0]) ||
      StartsWithTable(Found.BootPartitions[1])) {
    return;
  }
  throw ToolError(Found.Image.Path + ": not a flash image: no flash descriptor signature " +
                  Hex(kDescriptorSignature, 8) + " at " + Hex(kDescriptorSignatureOffset) +
                  " and no partition table at " + Hex(Found.BootPartitions[0].FlashOffset, 6) + " or " +
                  Hex(Found.BootPartitions[1].FlashOffset, 6));
}

}  // namespace

Inspection InspectImage(ImageFile Image, const PlatformOptions &Options, std::optional<uint32_t> Address) {
  Inspection Found;
  Found.Image = std::move(Image);
  Found.Settings = ResolvePlatform(Options, Found.Image);
  Found.Run = RunComponentTableBuild(Found.Image.View(), Found.Settings, Address);
  for (unsigned Index = 0; Index < 2; Index++) {
    Found.BootPartitions[Index] =
        ViewBootPartition(Found.Image.View(), Index, Found.Run.BootPartitions[Index]);
  }
  CheckIsFlashImage(Found);
  Found.Layout = RunRomLayoutSearch(Found.Image.View(), Found.Run.Ibb);
  if (Found.Run.Components && !EFI_ERROR(Found.Layout.Status) && Found.Layout.File) {
    Found.Plan = PlanLayoutImage(Found.Image.View(), *Found.Run.Components, Found.Layout.Areas);
    if (!EFI_ERROR(Found.Plan->Status)) {
      Found.HeaderBlock =
          PlanHeaderBlock(Found.Image.View(), ModelLayoutImage(*Found.Plan, Found.Image.View()));
    }
  }
  return Found;
}

uint32_t ExtendedObbBoundary(const Inspection &Found) {
  uint32_t End = Found.BootPartitions[1].EndOffset.value_or(0);
  if (Found.Run.FixedLayout) {
    return 0x800000 + End;
  }
  uint32_t Size = Found.Run.BiosRegionLimit - Found.Run.BiosRegionBase + 0x1000;
  return Found.Run.BiosRegionBase + (Size >> 1) + End;
}

}  // namespace capsuleprep
