// SPDX-License-Identifier: BSD-2-Clause-Patent
// The module's conversion on the conversion scenario, and what each of its
// steps found, read out before the machine goes.
#include "ConversionRun.h"

#include <cstring>
#include <stdexcept>

#include "BiosRegion.h"
#include "ComponentTable.h"
#include "ConversionScenario.h"
#include "ConvertFlashImage.h"
#include "HeaderBlock.h"
#include "LayoutCapsule.h"
#include "LayoutImage.h"
#include "PartitionWalk.h"

namespace capsuleprep {
namespace {

class Runner {
 public:
  Runner(ImageSpan Bytes, const Platform &Settings, std::optional<uint32_t> ImageAt, CapsuleCopy Copy)
      : Bytes(Bytes),
        Settings(Settings),
        Copy(Copy),
        S(Bytes, {Settings.BiosRegionRegister, Settings.FullFlashImagePpi}, ImageAt) {
    if (S.AllocateCapsule(kLayoutCapsuleSize) == 0) {
      throw std::runtime_error("the host machine has no room for the layout capsule");
    }
    EFI_CAPSULE_HEADER Header = LayoutCapsuleHeader();
    std::vector<uint8_t> HeaderBytes(kLayoutCapsuleHeaderSize, 0);
    std::memcpy(HeaderBytes.data(), &Header, sizeof(Header));
    S.WriteCapsule(HeaderBytes);
    C.Image = S.Image;
    C.Body = S.Body();
  }

  ModuleRun Run() {
    Status = RunConversion(&C);
    ReadTable();
    ReadSteps();
    if (StepRan(ConversionStepRomLayoutSearch)) {
      R.Layout = ReadRomLayoutSearch(Bytes, *R.Table.Ibb, StepStatus(ConversionStepRomLayoutSearch),
                                     C.Areas - S.Image, C.TotalSize, C.AreaCount);
    }
    if (R.Table.Components && !EFI_ERROR(R.Layout.Status) && R.Layout.File) {
      R.Plan = RenderLayoutPlan({C.Image, C.Table, C.Areas, C.AreaCount, nullptr}, R.Layout.Areas);
    }
    ReadLayoutImage();
    R.Result.ImageAddress = S.Image;
    R.Result.CapsuleAddress = S.Capsule;
    R.Result.Status = Status;
    R.Result.Components = R.Table.Components;
    if (!EFI_ERROR(Status) && Copy == CapsuleCopy::Keep) R.Result.Capsule = S.CapsuleBytes(kLayoutCapsuleSize);
    return std::move(R);
  }

 private:
  bool StepRan(UINT32 Step) const { return C.FailedStep == 0 || C.FailedStep >= Step; }
  EFI_STATUS StepStatus(UINT32 Step) const { return C.FailedStep == Step ? Status : EFI_SUCCESS; }

  // The table as published, and where the module placed the boot
  // partitions, from its own region reads.
  void ReadTable() {
    ComponentTableRun &T = R.Table;
    T.ImageAddress = S.Image;
    T.FixedLayout = C.FixedLayout != FALSE;
    T.BiosRegionRegister = Settings.BiosRegionRegister;
    T.Status = StepStatus(ConversionStepComponentTable);
    T.BiosRegionBase = GetBiosRegionBase();
    T.BiosRegionLimit = GetBiosRegionLimit();
    uint32_t Second = T.FixedLayout ? FIXED_SECOND_BOOT_PARTITION : GetBootPartitionOffset();
    T.BootPartitions[0] = C.ImageBase - S.Image;
    T.BootPartitions[1] = T.BootPartitions[0] + Second;
    T.Region = BootPartitionRegion(C.FixedLayout);
    std::vector<std::span<uint8_t>> Published = S.PublishedTables();
    if (!Published.empty()) T.Components = ReadComponentTable(Published.front());
    if (StepRan(ConversionStepRomLayoutSearch)) T.Ibb = std::make_pair(C.IbbAddress - S.Image, C.IbbSize);
  }

  void ReadSteps() {
    ConversionSteps &Steps = R.Steps;
    for (UINT32 Step = ConversionStepComponentTable; Step < ConversionStepHeaderBlock && StepRan(Step);
         Step++) {
      Steps.Steps.push_back(
          {static_cast<ConversionStep>(Step - ConversionStepComponentTable), StepStatus(Step)});
    }
    if (C.FailedStep != 0) {
      Steps.Status = Status;
      Steps.Failed = static_cast<ConversionStep>(C.FailedStep - ConversionStepComponentTable);
    }
  }

  // The layout image once the assembly has run: as it left the body and,
  // when it succeeded, with the header block placed. The driver writes the
  // body only on success; for a failed assembly the module's assembly is
  // run once more here to show what it writes.
  void ReadLayoutImage() {
    if (!StepRan(ConversionStepAssembly)) return;
    if (C.FailedStep == ConversionStepAssembly) {
      AssembleLayoutImage(C.Image, C.Table, C.Areas, C.AreaCount, C.Body);
    } else {
      R.Steps.HeaderBlock = C.HeaderBlockStatus;
      uint32_t End = HeaderBlockEnd(S.Image);
      R.Steps.HeaderBlockFlashOffset = End - HEADER_BLOCK_SIZE;
      if (R.Plan && !EFI_ERROR(R.Plan->Status)) {
        HEADER_BLOCK_PLACE Place;
        LocateHeaderBlock(C.Image, C.Body, &Place);
        R.HeaderBlock = RenderHeaderBlockPlan(Place, S.Image, End);
      }
    }
    R.Steps.LayoutImage = S.M.Memory.Read(C.Body, LAYOUT_IMAGE_SIZE);
  }

  ImageSpan Bytes;
  const Platform &Settings;
  CapsuleCopy Copy;
  host::ConversionScenario S;
  CONVERSION C{};
  EFI_STATUS Status = EFI_SUCCESS;
  ModuleRun R;
};

}  // namespace

const char *StepName(ConversionStep Step) {
  switch (Step) {
    case ConversionStep::TableBuild:
      return "table build";
    case ConversionStep::IbbLookup:
      return "IBB lookup";
    case ConversionStep::RomLayoutSearch:
      return "ROM layout search";
    case ConversionStep::LayoutAssembly:
      return "layout assembly";
  }
  return "";
}

ModuleRun RunModule(ImageSpan Image, const Platform &Settings, std::optional<uint32_t> ImageAt,
                    CapsuleCopy Copy) {
  return Runner(Image, Settings, ImageAt, Copy).Run();
}

}  // namespace capsuleprep
