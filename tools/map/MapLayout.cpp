// SPDX-License-Identifier: BSD-2-Clause-Patent
// The layout image's column of the map: each area at its offset, filled by
// the copies made into it in the order the assembly makes them (a later
// copy wins, as in the layout image), each copy coloured by the component
// its bytes come from and joined by a line to where they lie in the flash
// image; then the problems marked on their areas.
#include <algorithm>
#include <optional>

#include "HexFormat.h"
#include "MapGeometry.h"
#include "MapParts.h"

namespace capsuleprep::map {
namespace {

constexpr double kLineFromX = kVolumeX + 18;

double Clamped(uint64_t Offset) { return LayoutY(std::min<uint64_t>(Offset, kLayoutBytes)); }

std::string CopyColour(const AreaPlan &P, const PlannedCopy &C,
                       const std::vector<PublishedComponent> &Table) {
  if (C.Kind == CopyKind::ExtObbAppend && P.KnownExtObb) return ComponentColour(Table[*P.KnownExtObb].Name);
  return ComponentColour(Table[*P.Component].Name);
}

void DrawCopies(Svg &Picture, const Inspection &Found, bool Lines) {
  const std::vector<PublishedComponent> &Table = *Found.Run.Components;
  for (const AreaPlan &P : Found.Plan->Areas) {
    for (const PlannedCopy &C : P.Copies) {
      if (C.Fate != CopyFate::Made) continue;
      std::string Colour = CopyColour(P, C, Table);
      double Top = Clamped(C.LayoutOffset);
      double Bottom = Clamped(C.LayoutOffset + C.Length);
      if (Lines) {
        Picture.Line(kLineFromX, FlashY(C.FlashOffset + C.Length / 2), kLayoutX, (Top + Bottom) / 2, Colour,
                     "stroke-width=\"1.5\" stroke-opacity=\"0.55\"");
      } else {
        Picture.Rect(kLayoutX, Top, kLayoutWidth, std::max(1.0, Bottom - Top), Colour);
      }
    }
  }
}

void DrawAreas(Svg &Picture, const LayoutPlan &Plan) {
  for (const AreaPlan &P : Plan.Areas) {
    if (P.Area.Offset >= kLayoutBytes || P.Area.Size == 0) continue;
    double Top = Clamped(P.Area.Offset);
    double Bottom = Clamped(uint64_t{P.Area.Offset} + P.Area.Size);
    bool Written = std::any_of(P.Copies.begin(), P.Copies.end(),
                               [](const PlannedCopy &C) { return C.Fate == CopyFate::Made; });
    bool Receives = std::any_of(Plan.Areas.begin(), Plan.Areas.end(), [&](const AreaPlan &Other) {
      return std::any_of(Other.Copies.begin(), Other.Copies.end(),
                         [&](const PlannedCopy &C) { return C.TargetArea == P.Index; });
    });
    if (!Written && !Receives)
      Picture.Rect(kLayoutX, Top, kLayoutWidth, std::max(1.0, Bottom - Top), kUnnamedArea);
  }
}

void DrawOutlines(Svg &Picture, const LayoutPlan &Plan) {
  for (const AreaPlan &P : Plan.Areas) {
    if (P.Area.Offset >= kLayoutBytes || P.Area.Size == 0) continue;
    double Top = Clamped(P.Area.Offset);
    double Bottom = Clamped(uint64_t{P.Area.Offset} + P.Area.Size);
    Picture.Rect(kLayoutX, Top, kLayoutWidth, std::max(1.0, Bottom - Top), "none",
                 "stroke=\"#333333\" stroke-width=\"0.6\"");
  }
}

void MarkProblems(Svg &Picture, const LayoutPlan &Plan, const std::vector<Finding> &Findings) {
  for (const Finding &F : Findings) {
    if (F.Level != Severity::Problem) continue;
    for (size_t Index : F.Areas) {
      if (Index >= Plan.Areas.size()) continue;
      const RomAreaRecord &A = Plan.Areas[Index].Area;
      double Top = Clamped(A.Offset);
      double Bottom = std::max(Top + 4, Clamped(uint64_t{A.Offset} + A.Size));
      if (A.Offset >= kLayoutBytes) Top = Bottom - 4;  // at the bar's end: the area lies beyond it
      Picture.Rect(kProblemX, Top, 16, Bottom - Top, kProblem);
      Picture.Rect(kLayoutX + 1, Top + 1, kLayoutWidth - 2, std::max(1.0, Bottom - Top - 2), "none",
                   std::string("stroke=\"") + kProblem + "\" stroke-width=\"2\"");
    }
  }
}

std::string AreaNote(const AreaPlan &P) {
  std::string Note;
  if (P.SecondHalf)
    Note = "  2nd half (+0x20000)";
  else if (P.Component && P.NameSource == AreaNameSource::FixedMap && P.Area.Address == 0xFF980000)
    Note = "  1st half";
  for (const PlannedCopy &C : P.Copies) {
    if (C.Kind == CopyKind::ExtObbAppend) Note += "  + ExtOBB at " + Hex(C.LayoutOffset, 6);
    if (C.Kind == CopyKind::IbbTail) Note += "  tail -> area " + std::to_string(*C.TargetArea);
    if (C.Kind == CopyKind::IbblHead) Note += "  head -> area " + std::to_string(*C.TargetArea);
  }
  return Note;
}

// What an IBB tail or IBBL head area receives, and from which area.
std::optional<std::pair<const AreaPlan *, const PlannedCopy *>> Received(const LayoutPlan &Plan,
                                                                         size_t Index) {
  for (const AreaPlan &Other : Plan.Areas) {
    for (const PlannedCopy &C : Other.Copies) {
      if (C.TargetArea == Index) return std::make_pair(&Other, &C);
    }
  }
  return std::nullopt;
}

void AddLabels(const Inspection &Found, std::vector<Label> &Labels) {
  const std::vector<PublishedComponent> &Table = *Found.Run.Components;
  for (const AreaPlan &P : Found.Plan->Areas) {
    if (P.Index == kMostLabels) {
      Labels.push_back({kBarTop + kBarHeight,
                        "... and " + std::to_string(Found.Plan->Areas.size() - P.Index) + " more areas",
                        "#000000"});
      break;
    }
    std::string Name = P.NameSource == AreaNameSource::None ? "(no name)" : NameForTerminal(P.Name);
    std::string Colour = P.Component ? ComponentColour(Table[*P.Component].Name) : kUnnamedArea;
    std::string Note = AreaNote(P);
    if (auto From = Received(*Found.Plan, P.Index)) {
      bool Tail = From->second->Kind == CopyKind::IbbTail;
      Name = Tail ? "IBB tail area" : "IBBL head area";
      Note += std::string("  ") + (Tail ? "IBB after its first volume" : "IBBL before its 4 KB volume") +
              ", from area " + std::to_string(From->first->Index);
      Colour = ComponentColour(Table[*From->first->Component].Name);
    }
    if (uint64_t{P.Area.Offset} + P.Area.Size > kLayoutBytes) Note += "  (runs past the layout image)";
    double Middle = (Clamped(P.Area.Offset) + Clamped(uint64_t{P.Area.Offset} + P.Area.Size)) / 2;
    Labels.push_back({Middle,
                      std::to_string(P.Index) + "  " + Name + "  " + Hex(P.Area.Address, 8) + "  " +
                          Hex(P.Area.Size) + Note,
                      Colour});
  }
  if (Found.HeaderBlock && Found.HeaderBlock->File) {
    Labels.push_back({LayoutY(*Found.HeaderBlock->File),
                      "header-block file  " + Hex(*Found.HeaderBlock->File, 6), "#000000"});
  }
}

}  // namespace

void DrawLayout(Svg &Picture, const Inspection &Found, const std::vector<Finding> &Findings,
                std::vector<Label> &Labels) {
  Picture.Rect(kLayoutX, kBarTop, kLayoutWidth, kBarHeight, kUnwritten,
               "stroke=\"#999999\" stroke-width=\"0.5\"");
  if (!Found.Plan || !Found.Run.Components) return;
  DrawCopies(Picture, Found, true);
  DrawAreas(Picture, *Found.Plan);
  DrawCopies(Picture, Found, false);
  DrawOutlines(Picture, *Found.Plan);
  if (Found.HeaderBlock && Found.HeaderBlock->File) {
    Picture.Rect(kLayoutX + kLayoutWidth - 24, LayoutY(*Found.HeaderBlock->File) - 1, 24, 3, "#000000");
  }
  MarkProblems(Picture, *Found.Plan, Findings);
  AddLabels(Found, Labels);
}

}  // namespace capsuleprep::map
