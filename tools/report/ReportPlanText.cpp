// SPDX-License-Identifier: BSD-2-Clause-Patent
// The human report of the area plan: each area with its name, the copies
// the assembly makes for it (from where in the flash image to where in the
// layout image), what it receives from other areas' splits, and what stops
// it; then the status the assembly will return.
#include <iomanip>
#include <string_view>

#include "Columns.h"
#include "ComponentName.h"
#include "GuidText.h"
#include "HexFormat.h"
#include "ModuleRecords.h"
#include "Report.h"
#include "StatusName.h"

namespace capsuleprep {
namespace {

constexpr std::string_view kCopyIndent = "         ";  // nine spaces

std::string Range(uint64_t From, uint64_t Length, int Digits = 6) {
  return Hex(From, Digits) + ".." + Hex(From + Length - 1, Digits);
}

std::string Quoted(const NameBytes &Name) { return "\"" + NameForTerminal(Name) + "\""; }

std::string NameText(const AreaPlan &P) {
  switch (P.NameSource) {
    case AreaNameSource::FixedMap:
      return NameForTerminal(P.Name) + " (fixed area map" + (P.SecondHalf ? ", second half)" : ")");
    case AreaNameSource::NameTable:
      return NameForTerminal(P.Name) + " (AREA_NAME_TABLE)";
    case AreaNameSource::None:
      break;
  }
  return "(no name)";
}

// What the area's own copy takes from its component.
std::string AreaBytesText(const AreaPlan &P, const PublishedComponent &C) {
  std::string Name = NameForTerminal(C.Name);
  if (NameIs(C.Name, "NvStorage"))
    return P.SecondHalf ? "second half of NvStorage (from +0x20000)" : "first half of NvStorage";
  if (NameIs(C.Name, "IBB") && P.IbbVolumeLength)
    return "IBB's first volume (FvLength " + Hex(*P.IbbVolumeLength) + ")";
  if (NameIs(C.Name, "IBB")) return "IBB, all of it (it does not begin with a volume)";
  if (NameIs(C.Name, "IBBL") && P.IbblVolumeAt) return "IBBL's trailing 4 KB volume";
  return Name;
}

std::string CopyLabel(const AreaPlan &P, const PlannedCopy &C,
                      const std::vector<PublishedComponent> &Components) {
  switch (C.Kind) {
    case CopyKind::Area: {
      std::string Text = AreaBytesText(P, Components[*P.Component]);
      if (P.TakenLength != P.Area.Size)
        Text += " (" + Hex(P.TakenLength) + " of the area's " + Hex(P.Area.Size) + ")";
      return Text;
    }
    case CopyKind::ExtObbAppend:
      return "+ ExtOBB appended (entry " + std::to_string(*P.KnownExtObb) + ", noted by area " +
             std::to_string(*P.ExtObbNotedBy) + "'s search)";
    case CopyKind::IbbTail:
      return "IBB after its first volume";
    case CopyKind::IbblHead:
      return "IBBL before its 4 KB volume";
  }
  return "";
}

std::string Destination(const PlannedCopy &C) {
  std::string Text = "layout " + Range(C.LayoutOffset, C.Length);
  if (C.TargetArea) Text = "area " + std::to_string(*C.TargetArea) + " at " + Text;
  return Text;
}

std::string FateText(const PlannedCopy &C) {
  switch (C.Fate) {
    case CopyFate::Made:
      break;
    case CopyFate::OutsideImage:
      return "  REFUSED (EFI_ACCESS_DENIED): reads outside the 16 MB image";
    case CopyFate::OutsideLayoutImage:
      return "  REFUSED (EFI_ACCESS_DENIED): writes past the layout image's end " + Hex(LAYOUT_IMAGE_SIZE, 6);
  }
  std::string Text;
  for (size_t Area : C.OverwrittenBy) {
    Text += (Text.empty() ? "  (partly overwritten later by area " : ", ") + std::to_string(Area);
  }
  return Text.empty() ? Text : Text + ")";
}

void WriteCopies(std::ostream &Out, const AreaPlan &P, const std::vector<PublishedComponent> &Components) {
  for (const PlannedCopy &C : P.Copies) {
    Out << kCopyIndent << CopyLabel(P, C, Components) << ": flash " << Range(C.FlashOffset, C.Length)
        << " -> " << Destination(C) << FateText(C) << '\n';
  }
}

// Why no ExtOBB entry is known: the searches so far stopped before it.
std::string ExtObbWhereabouts(const AreaPlan &P, const std::vector<PublishedComponent> &Components) {
  for (size_t Entry = 0; Entry < Components.size(); Entry++) {
    if (NameIs(Components[Entry].Name, "ExtOBB")) {
      return "this search stopped at entry " + std::to_string(*P.Component) +
             ", before \"ExtOBB\" at entry " + std::to_string(Entry) + ", and no earlier search went further";
    }
  }
  return "the table has none";
}

std::string ProblemText(const AreaPlan &P, AreaProblem Problem,
                        const std::vector<PublishedComponent> &Components) {
  const PublishedComponent &C = Components[*P.Component];
  switch (Problem) {
    case AreaProblem::LengthMismatch:
      return "EFI_NOT_FOUND: the area's " + Hex(P.Area.Size) + " bytes differ from the " +
             Hex(P.TakenLength) + " taken from " + Quoted(C.Name) +
             ", and no \"ExtOBB\" entry is known yet (" + ExtObbWhereabouts(P, Components) +
             "): the area gets nothing";
    case AreaProblem::TargetMissing:
      if (NameIs(C.Name, "IBB")) {
        return "EFI_NOT_FOUND: the IBB's bytes after its first volume need an IBB tail area (address "
               "0xFFF57000 or "
               "GUID 2E23FCC7-FDEF-4748-805D-D330A23735A8), and the layout has none";
      }
      return "EFI_NOT_FOUND: the IBBL's bytes before its 4 KB volume need an IBBL head area (address "
             "0xFFFFD000 or "
             "GUID A8EB8B5D-BC8E-4EDF-BE9B-63E7A502441C), and the layout has none";
    case AreaProblem::IbbVolumeTooLong:
      return "EFI_ACCESS_DENIED: the IBB's first volume (FvLength " + Hex(P.IbbVolumeLength.value_or(0)) +
             ") is longer than the IBB (" + Hex(C.Size) + "): nothing is copied for this area";
    case AreaProblem::CopyRefused:
      break;  // shown on the copy
  }
  return "";
}

void WriteNothing(std::ostream &Out, const AreaPlan &P) {
  if (P.NameSource == AreaNameSource::None) {
    Out << kCopyIndent << "nothing of its own: the area has no name\n";
  } else {
    Out << kCopyIndent << "nothing: no component is named " << Quoted(P.Name) << '\n';
  }
}

// Each area's received copies: the IBB tail or IBBL head copies of other
// areas that land in it as their target, gathered in one pass.
using Received = std::vector<std::vector<std::pair<const AreaPlan *, const PlannedCopy *>>>;

Received ReceivedCopies(const LayoutPlan &Plan) {
  Received Into(Plan.Areas.size());
  for (const AreaPlan &P : Plan.Areas) {
    for (const PlannedCopy &C : P.Copies) {
      if (C.TargetArea && *C.TargetArea < Into.size()) Into[*C.TargetArea].emplace_back(&P, &C);
    }
  }
  return Into;
}

void WriteReceived(std::ostream &Out, const Received &Into, const AreaPlan &Target) {
  for (const auto &[P, C] : Into[Target.Index]) {
    bool Tail = C->Kind == CopyKind::IbbTail;
    Out << kCopyIndent << "receives the " << (Tail ? "IBB tail" : "IBBL head") << " from area " << P->Index
        << " (" << Hex(C->Length) << " bytes), as the first area "
        << (C->TargetByAddress ? "at its address" : "with its GUID") << '\n';
  }
}

void WriteArea(std::ostream &Out, const Inspection &Found, const Received &Into, const AreaPlan &P,
               const PlanOutcome *Outcome) {
  const std::vector<PublishedComponent> &Components = *Found.Run.Components;
  Out << "    " << std::right << std::setw(3) << P.Index << "  " << Cell(GuidText(P.Area.Guid), 38)
      << Cell(Hex(P.Area.Address, 8), 12) << Cell(Hex(P.Area.Offset, 6), 10) << Cell(Hex(P.Area.Size, 6), 10)
      << NameText(P);
  if (Outcome && P.Index < Outcome->AreaAsPlanned.size() && !Outcome->AreaAsPlanned[P.Index]) {
    Out << "  <- the layout image differs from the plan here";
  }
  Out << '\n';
  if (!P.Component) {
    WriteNothing(Out, P);
  } else {
    WriteCopies(Out, P, Components);
    for (AreaProblem Problem : P.Problems) {
      if (Problem != AreaProblem::CopyRefused)
        Out << kCopyIndent << ProblemText(P, Problem, Components) << '\n';
    }
  }
  WriteReceived(Out, Into, P);
}

void WriteVerdict(std::ostream &Out, const LayoutPlan &Plan) {
  Out << "  the assembly returns " << StatusName(Plan.Status);
  for (const AreaPlan &P : Plan.Areas) {
    if (EFI_ERROR(P.Status)) {
      Out << " (first from area " << P.Index << "): the conversion stops there and writes nothing";
      break;
    }
  }
  Out << '\n';
}

void WriteOutcome(std::ostream &Out, const PlanOutcome &Outcome) {
  std::string Differing;
  for (size_t Index = 0; Index < Outcome.AreaAsPlanned.size(); Index++) {
    if (!Outcome.AreaAsPlanned[Index]) Differing += (Differing.empty() ? "" : ", ") + std::to_string(Index);
  }
  if (Differing.empty()) {
    Out << "  the module's layout image holds every planned copy\n";
  } else {
    Out << "  the module's layout image differs from the plan in area(s) " << Differing << '\n';
  }
}

}  // namespace

void WriteAreaPlanText(std::ostream &Out, const Inspection &Found, const PlanOutcome *Outcome) {
  const LayoutPlan &Plan = *Found.Plan;
  Out << "Area plan: what the assembly puts in the " << Hex(LAYOUT_IMAGE_SIZE)
      << "-byte layout image, area by area\n";
  Out << "      #  GUID                                  address     offset    size      name\n";
  Received Into = ReceivedCopies(Plan);
  for (const AreaPlan &P : Plan.Areas) WriteArea(Out, Found, Into, P, Outcome);
  if (Plan.Areas.empty()) Out << "    (no areas)\n";
  WriteVerdict(Out, Plan);
  if (Outcome) WriteOutcome(Out, *Outcome);
}

}  // namespace capsuleprep
