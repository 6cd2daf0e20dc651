// SPDX-License-Identifier: BSD-2-Clause-Patent
// Rendering the module's plan of each area, area by area in record order.
#include "AreaPlan.h"

#include <algorithm>
#include <cstring>

#include "AreaNames.h"
#include "MachineAccess.h"
#include "ModuleRecords.h"

namespace capsuleprep {
namespace {

// Which of the module's two naming sources gave the name: the fixed area
// map and AREA_NAME_TABLE have no address in common.
AreaNameSource NameSourceOf(const AreaPlan &P) {
  if (std::all_of(P.Name.begin(), P.Name.end(), [](char C) { return C == 0; })) return AreaNameSource::None;
  for (const AREA_NAME_ENTRY *Row = AREA_NAME_TABLE; Row->Name != nullptr; Row++) {
    if (Row->Address == static_cast<uint32_t>(P.Area.Address)) return AreaNameSource::NameTable;
  }
  return AreaNameSource::FixedMap;
}

CopyKind KindOf(UINT8 Kind) {
  switch (Kind) {
    case LayoutCopyIbbTail:
      return CopyKind::IbbTail;
    case LayoutCopyIbblHead:
      return CopyKind::IbblHead;
    case LayoutCopyExtendedObb:
      return CopyKind::ExtObbAppend;
    default:
      return CopyKind::Area;
  }
}

CopyFate FateOf(UINT8 Fate) {
  return Fate == LayoutCopyOutsideImage         ? CopyFate::OutsideImage
         : Fate == LayoutCopyOutsideLayoutImage ? CopyFate::OutsideLayoutImage
                                                : CopyFate::Made;
}

class Renderer {
 public:
  Renderer(const LAYOUT_WALK &Walk, const std::vector<RomAreaRecord> &Areas) : Walk(Walk), Areas(Areas) {}

  AreaPlan Render(size_t Index, const LAYOUT_AREA_PLAN &M) {
    AreaPlan P;
    P.Index = Index;
    P.Area = Areas[Index];
    std::memcpy(P.Name.data(), M.Name, P.Name.size());
    P.NameSource = NameSourceOf(P);
    P.SecondHalf = M.SecondHalf != FALSE;
    P.Component = EntryIndex(M.Entry);
    P.KnownExtObb = EntryIndex(M.KnownExtendedObb);
    if (P.KnownExtObb && !NotedBy) NotedBy = Index;
    P.ExtObbNotedBy = P.KnownExtObb ? NotedBy : std::nullopt;
    if (M.Split == LayoutCopyIbbTail) P.IbbVolumeLength = M.Length;
    if (M.Split == LayoutCopyIbblHead) P.IbblVolumeAt = M.Source - Walk.Image;
    bool TookBytes = M.Entry != nullptr && M.Outcome != LayoutAreaIbbTooLong;
    P.TakenLength = TookBytes ? M.Length : 0;
    for (UINT32 Copy = 0; Copy < M.CopyCount; Copy++) RenderCopy(P, M, M.Copies[Copy]);
    if (M.Outcome == LayoutAreaLengthMismatch) P.Problems.push_back(AreaProblem::LengthMismatch);
    if (M.Outcome == LayoutAreaIbbTooLong) P.Problems.push_back(AreaProblem::IbbVolumeTooLong);
    P.Status = M.Status;
    return P;
  }

 private:
  std::optional<size_t> EntryIndex(const COMPONENT_ENTRY *Entry) const {
    if (Entry == nullptr) return std::nullopt;
    return static_cast<size_t>(Entry - ComponentEntries(Walk.Table));
  }

  void RenderCopy(AreaPlan &P, const LAYOUT_AREA_PLAN &M, const LAYOUT_COPY &C) const {
    if (C.Fate == LayoutCopyNoTargetArea) {
      P.Problems.push_back(AreaProblem::TargetMissing);
      return;
    }
    PlannedCopy Copy{KindOf(C.Kind), C.Offset, C.Source - Walk.Image, C.Length, std::nullopt, false,
                     FateOf(C.Fate), {}};
    if (C.Kind == LayoutCopyIbbTail || C.Kind == LayoutCopyIbblHead) {
      Copy.TargetArea = (PointerToAddress(M.Target) - Walk.Areas) / sizeof(ROM_AREA);
      Copy.TargetByAddress = M.TargetByAddress != FALSE;
    }
    if (Copy.Fate != CopyFate::Made) P.Problems.push_back(AreaProblem::CopyRefused);
    P.Copies.push_back(Copy);
  }

  const LAYOUT_WALK &Walk;
  const std::vector<RomAreaRecord> &Areas;
  std::optional<size_t> NotedBy;
};

bool Overlap(const PlannedCopy &A, const PlannedCopy &B) {
  return A.LayoutOffset < B.LayoutOffset + B.Length && B.LayoutOffset < A.LayoutOffset + A.Length;
}

// The same bytes land at the same place when both copies shift the image by
// the same distance.
bool SameBytes(const PlannedCopy &A, const PlannedCopy &B) {
  return uint64_t{A.FlashOffset} - A.LayoutOffset == uint64_t{B.FlashOffset} - B.LayoutOffset;
}

void NoteOverwrites(LayoutPlan &Plan) {
  std::vector<std::pair<PlannedCopy *, size_t>> Made;  // in the module's order, with their area
  for (AreaPlan &Area : Plan.Areas) {
    for (PlannedCopy &C : Area.Copies) {
      if (C.Fate == CopyFate::Made) Made.emplace_back(&C, Area.Index);
    }
  }
  for (size_t First = 0; First < Made.size(); First++) {
    PlannedCopy &C = *Made[First].first;
    for (size_t Later = First + 1; Later < Made.size(); Later++) {
      auto [D, Area] = Made[Later];
      bool Listed = std::find(C.OverwrittenBy.begin(), C.OverwrittenBy.end(), Area) != C.OverwrittenBy.end();
      if (Overlap(C, *D) && !SameBytes(C, *D) && !Listed) C.OverwrittenBy.push_back(Area);
    }
  }
}

}  // namespace

EFI_STATUS ProblemStatus(AreaProblem Problem) {
  switch (Problem) {
    case AreaProblem::LengthMismatch:
      return LayoutAreaOutcomeStatus(LayoutAreaLengthMismatch);
    case AreaProblem::TargetMissing:
      return LayoutCopyFateStatus(LayoutCopyNoTargetArea);
    case AreaProblem::CopyRefused:
      return LayoutCopyFateStatus(LayoutCopyOutsideImage);
    case AreaProblem::IbbVolumeTooLong:
      return LayoutAreaOutcomeStatus(LayoutAreaIbbTooLong);
  }
  return EFI_SUCCESS;
}

LayoutPlan RenderLayoutPlan(LAYOUT_WALK Walk, const std::vector<RomAreaRecord> &Areas) {
  LayoutPlan Plan;
  Renderer Render(Walk, Areas);
  for (size_t Index = 0; Index < Areas.size(); Index++) {
    LAYOUT_AREA_PLAN Module;
    PlanLayoutArea(&Walk, static_cast<UINT32>(Index), &Module);
    AreaPlan &Area = Plan.Areas.emplace_back(Render.Render(Index, Module));
    if (!EFI_ERROR(Plan.Status)) Plan.Status = Area.Status;
  }
  NoteOverwrites(Plan);
  return Plan;
}

std::vector<PlannedCopy> MadeCopies(const LayoutPlan &Plan) {
  std::vector<PlannedCopy> Made;
  for (const AreaPlan &Area : Plan.Areas) {
    for (const PlannedCopy &C : Area.Copies) {
      if (C.Fate == CopyFate::Made) Made.push_back(C);
    }
  }
  return Made;
}

}  // namespace capsuleprep
