// SPDX-License-Identifier: BSD-2-Clause-Patent
// The area plan: for every ROM area, what the layout image assembly will
// put there, as the module's own planner (PlanLayoutArea) decides it,
// rendered for display: area indices instead of record pointers, flash
// offsets instead of addresses (the module's 32-bit addresses less the
// image's address, so they wrap as the module's do), the problems each area
// meets in the order they arise, and which later copies write over which.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ComponentName.h"
#include "ComponentTableRun.h"
#include "ImageBytes.h"
#include "LayoutImage.h"
#include "RomLayoutRun.h"

namespace capsuleprep {

enum class AreaNameSource { FixedMap, NameTable, None };

enum class CopyKind {
  Area,          // the area's own bytes (a half of NvStorage, an IBB or IBBL volume, a whole component)
  ExtObbAppend,  // the ExtOBB entry, behind the area's bytes
  IbbTail,       // the IBB after its first volume, into the IBB tail area
  IbblHead,      // the IBBL before its 4 KB volume, into the IBBL head area
};

enum class CopyFate { Made, OutsideImage, OutsideLayoutImage };

struct PlannedCopy {
  CopyKind Kind = CopyKind::Area;
  uint64_t LayoutOffset = 0;  // where it lands in the layout image
  uint32_t FlashOffset = 0;   // where it comes from
  uint32_t Length = 0;
  std::optional<size_t> TargetArea;  // the IBB tail or IBBL head area it goes to
  bool TargetByAddress = false;      // that area is the first at the module's address, not found by GUID
  CopyFate Fate = CopyFate::Made;
  // Areas whose later copies write other bytes over part of this one.
  std::vector<size_t> OverwrittenBy;
};

enum class AreaProblem {
  LengthMismatch,    // sizes differ, no ExtOBB known: EFI_NOT_FOUND, the area gets nothing
  TargetMissing,     // no IBB tail or IBBL head area for bytes that need one: EFI_NOT_FOUND
  CopyRefused,       // a copy outside the image or the layout image: EFI_ACCESS_DENIED
  IbbVolumeTooLong,  // the IBB's first volume is longer than the IBB: EFI_ACCESS_DENIED
};

struct AreaPlan {
  size_t Index = 0;
  RomAreaRecord Area;
  NameBytes Name{};
  AreaNameSource NameSource = AreaNameSource::None;
  bool SecondHalf = false;          // the area takes NvStorage's second half
  std::optional<size_t> Component;  // index into the component table
  // The known ExtOBB entry once this area's search is done, and the area
  // whose search noted it.
  std::optional<size_t> KnownExtObb;
  std::optional<size_t> ExtObbNotedBy;
  // How the component was split.
  std::optional<uint32_t> IbbVolumeLength;  // the IBB begins with a volume of this FvLength
  std::optional<uint32_t> IbblVolumeAt;     // flash offset of the IBBL's trailing 4 KB volume
  uint32_t TakenLength = 0;                 // the length compared with the area's size
  std::vector<PlannedCopy> Copies;          // in the order the module makes them
  std::vector<AreaProblem> Problems;        // in the order they arise
  EFI_STATUS Status = EFI_SUCCESS;          // the first problem's status
};

struct LayoutPlan {
  std::vector<AreaPlan> Areas;
  EFI_STATUS Status = EFI_SUCCESS;  // what AssembleLayoutImage will return
};

// Plans every area with the module's planner over the walk (whose records
// and table lie in the running machine's memory) and renders the plans.
// Areas: the records as the image holds them, one per area planned.
LayoutPlan RenderLayoutPlan(LAYOUT_WALK Walk, const std::vector<RomAreaRecord> &Areas);

// The status the module gives an area for the problem.
EFI_STATUS ProblemStatus(AreaProblem Problem);

// The copies made, of every area, in the order the module makes them: what
// the layout image holds where they land (a later copy wins).
std::vector<PlannedCopy> MadeCopies(const LayoutPlan &Plan);

}  // namespace capsuleprep
