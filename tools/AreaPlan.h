// The area plan: for every ROM area, what the layout image assembly will
// put there, worked out by the tool from the image bytes, the module's
// component table and the ROM area records, following the assembly's rules
// for display (the module's own area naming is used as it stands):
//
// - the area is named by the fixed area map (whole 64-bit address) or
//   AREA_NAME_TABLE (low half); its component is the first table entry whose
//   12 name bytes equal the name, and the search notes the first "ExtOBB"
//   entry it walks past, so ExtOBB is known only as far as the searches of
//   this and earlier areas have walked;
// - "NvStorage" gives each area half, the second always from +0x20000;
//   "IBB" gives its first volume to the area and the rest to the IBB tail
//   area; "IBBL" a trailing 4 KB volume to the area and what precedes it to
//   the IBBL head area;
// - an area whose size differs from the length taken gets the ExtOBB entry
//   appended when one is known, or nothing and EFI_NOT_FOUND;
// - a copy that would read outside the image or write outside the layout
//   image is not made (EFI_ACCESS_DENIED), nor the area's copy of an IBB
//   whose first volume is longer than the IBB.
//
// Flash offsets are the module's 32-bit addresses less the image's address,
// so they wrap as the module's do. The first error is the status.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ComponentName.h"
#include "ComponentTableRun.h"
#include "ImageBytes.h"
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

LayoutPlan PlanLayoutImage(ImageSpan Image, const std::vector<PublishedComponent> &Components,
                           const std::vector<RomAreaRecord> &Areas);

EFI_STATUS ProblemStatus(AreaProblem Problem);

// The copies made, of every area, in the order the module makes them: what
// the layout image holds where they land (a later copy wins).
std::vector<PlannedCopy> MadeCopies(const LayoutPlan &Plan);

}  // namespace capsuleprep
