// SPDX-License-Identifier: BSD-2-Clause-Patent
// Inspecting an image: the module's conversion, then the tool's own reading
// of the boot partitions.
#include "Inspection.h"

#include "HexFormat.h"

namespace capsuleprep {
namespace {

bool StartsWithTable(const BootPartitionView &Partition) {
  TableState First = Partition.Tables.front().State;
  return First != TableState::OutsideImage && First != TableState::BadSignature;
}

}  // namespace

Inspection InspectImage(ImageFile Image, const PlatformOptions &Options, std::optional<uint32_t> Address,
                        CapsuleCopy Copy) {
  Inspection Found;
  Found.Image = std::move(Image);
  Found.Settings = ResolvePlatform(Options, Found.Image);
  ModuleRun Run = RunModule(Found.Image.View(), Found.Settings, Address, Copy);
  Found.Run = std::move(Run.Table);
  for (unsigned Index = 0; Index < 2; Index++) {
    Found.BootPartitions[Index] =
        ViewBootPartition(Found.Image.View(), Index, Found.Run.BootPartitions[Index]);
  }
  Found.Layout = std::move(Run.Layout);
  Found.Plan = std::move(Run.Plan);
  Found.HeaderBlock = std::move(Run.HeaderBlock);
  Found.Result = std::move(Run.Result);
  Found.Steps = std::move(Run.Steps);
  return Found;
}

std::optional<std::string> UnlikeFlashImage(const Inspection &Found) {
  if (Found.Image.HasDescriptor() || StartsWithTable(Found.BootPartitions[0]) ||
      StartsWithTable(Found.BootPartitions[1])) {
    return std::nullopt;
  }
  return "no flash descriptor signature " + Hex(FLASH_DESCRIPTOR_SIGNATURE, 8) + " at " +
         Hex(FLASH_DESCRIPTOR_SIGNATURE_OFFSET) + " and no partition table at " +
         Hex(Found.BootPartitions[0].FlashOffset, 6) + " or " + Hex(Found.BootPartitions[1].FlashOffset, 6);
}

uint32_t ExtendedObbBoundary(const Inspection &Found) {
  return ::ExtendedObbBoundary(&Found.Run.Region, Found.BootPartitions[1].EndOffset.value_or(0));
}

}  // namespace capsuleprep
