// SPDX-License-Identifier: BSD-2-Clause-Patent
// Converting an image and explaining a failure.
#include "Conversion.h"

#include "ComponentName.h"
#include "LayoutCapsule.h"
#include "GuidText.h"
#include "HexFormat.h"
#include "ModuleRecords.h"
#include "StatusName.h"

namespace capsuleprep {
namespace {

std::string AreaFailure(const AreaPlan &P, const Inspection &Found) {
  std::string Area = "area " + std::to_string(P.Index) + " (" + GuidText(P.Area.Guid) + ", \"" +
                     NameForTerminal(P.Name) + "\"): ";
  const PublishedComponent &C = (*Found.Run.Components)[*P.Component];
  switch (P.Problems.front()) {
    case AreaProblem::LengthMismatch:
      return Area + "its " + Hex(P.Area.Size) + " bytes differ from the " + Hex(P.TakenLength) +
             " taken from \"" + NameForTerminal(C.Name) + "\", and no \"ExtOBB\" entry is known by then";
    case AreaProblem::TargetMissing:
      return Area +
             (NameIs(C.Name, "IBB") ? "the IBB's tail needs an IBB tail area"
                                    : "the IBBL's head needs an IBBL head area") +
             ", and the layout has none";
    case AreaProblem::CopyRefused:
      return Area + "a copy would read outside the image or write past the layout image's end";
    case AreaProblem::IbbVolumeTooLong:
      return Area + "the IBB's first volume is longer than the IBB";
  }
  return Area;
}

std::string AssemblyFailure(const Inspection &Found) {
  if (!Found.Plan) return "the tool has no plan to say which area";
  for (const AreaPlan &P : Found.Plan->Areas) {
    if (EFI_ERROR(P.Status)) return AreaFailure(P, Found);
  }
  return "the tool's plan expected the assembly to succeed";
}

std::string LayoutSearchFailure(const RomLayoutSearch &L, EFI_STATUS Status) {
  std::string Ibb = "the IBB (" + Hex(L.IbbOffset, 6) + ", " + Hex(L.IbbSize) + " bytes)";
  if (Status == EFI_NOT_FOUND) return "no ROM layout file in " + Ibb + " where the search looks";
  if (L.IbbSize == 0) return "the IBB's size is 0";
  if (L.Refused && L.Refused->EntrySize == 0) return "the ROM layout in " + Ibb + " states EntrySize 0";
  if (RefusedForAreaCount(L)) {
    return "the ROM layout in " + Ibb + " gives " + std::to_string(L.AreaCount) + " areas, more than the " +
           std::to_string(ROM_LAYOUT_MAX_AREAS) + " a ROM layout holds";
  }
  return "the ROM layout's records run past the end of " + Ibb;
}

std::string Reason(const Inspection &Found, const ConversionSteps &Steps, ConversionStep Step) {
  switch (Step) {
    case ConversionStep::TableBuild:
      return "the component table's HOB could not be created (more than 65511 bytes of entries, or the HOB "
             "list is "
             "full)";
    case ConversionStep::IbbLookup:
      return "no \"IBB\" component inside the image in the component table";
    case ConversionStep::RomLayoutSearch:
      return LayoutSearchFailure(Found.Layout, Steps.Status);
    case ConversionStep::LayoutAssembly:
      return AssemblyFailure(Found);
  }
  return "";
}

}  // namespace

Conversion ConvertImage(ImageFile Image, const PlatformOptions &Options) {
  Conversion C;
  C.Found = InspectImage(std::move(Image), Options, std::nullopt, CapsuleCopy::Keep);
  ImageSpan Bytes = C.Found.Image.View();
  C.Result = std::move(C.Found.Result);
  C.Steps = std::move(C.Found.Steps);
  if (!C.Found.Plan) return C;
  if (!C.Result.Capsule.empty()) {
    auto LayoutImage =
        std::span<const uint8_t>(C.Result.Capsule).subspan(kLayoutCapsuleHeaderSize, LAYOUT_IMAGE_SIZE);
    C.Outcome =
        CheckPlan(*C.Found.Plan, Bytes, LayoutImage, C.Found.HeaderBlock ? &*C.Found.HeaderBlock : nullptr);
  } else if (!C.Steps.LayoutImage.empty()) {
    C.Outcome = CheckPlan(*C.Found.Plan, Bytes, C.Steps.LayoutImage, nullptr);
  }
  return C;
}

std::string ConversionFailure(const Inspection &Found, const ConversionSteps &Steps, EFI_STATUS Status) {
  std::string Name = StatusName(Status);
  if (!Steps.Failed) return "the conversion returned " + Name + ", but its steps run one by one all succeed";
  std::string Text = "the " + std::string(StepName(*Steps.Failed)) + ": " + Name + ": " +
                     Reason(Found, Steps, *Steps.Failed);
  if (Steps.Status != Status) Text += " (the step returned " + StatusName(Steps.Status) + ")";
  return Text;
}

std::string ConversionFailure(const Conversion &C) {
  return ConversionFailure(C.Found, C.Steps, C.Result.Status);
}

}  // namespace capsuleprep
