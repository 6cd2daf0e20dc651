// Working out the area plan, area by area in record order, as the assembly
// makes its copies.
#include "AreaPlan.h"

#include <algorithm>
#include <cstring>

#include "AreaNames.h"
#include "Guids.h"
#include "ImageFile.h"
#include "ModuleRecords.h"

namespace capsuleprep {
namespace {

constexpr uint32_t kFvLengthOffset = 0x20;  // low half of FvLength
constexpr uint32_t kFvLengthHighOffset = 0x24;
constexpr uint32_t kFvSignatureOffset = 0x28;
constexpr uint32_t kFvSignature = 0x4856465F;  // "_FVH"
constexpr uint32_t kNvStorageSecondHalf = 0x20000;
constexpr uint32_t kIbblVolumeLength = 0x1000;
constexpr uint64_t kIbbTailAreaAddress = 0xFFF57000;
constexpr uint64_t kIbblHeadAreaAddress = 0xFFFFD000;

bool InImage(uint32_t FlashOffset, uint32_t Length) {
  return FlashOffset < kFlashImageSize && Length <= kFlashImageSize - FlashOffset;
}

class Planner {
 public:
  Planner(ImageSpan Image, const std::vector<PublishedComponent> &Components,
          const std::vector<RomAreaRecord> &Areas)
      : Image(Image), Components(Components), Areas(Areas) {}

  AreaPlan PlanArea(size_t Index) {
    AreaPlan P;
    P.Index = Index;
    P.Area = Areas[Index];
    NameTheArea(P);
    P.Component = FindComponent(P.Name, Index);
    P.KnownExtObb = KnownExtObb;
    P.ExtObbNotedBy = NotedBy;
    if (P.Component) PlanCopies(P, Components[*P.Component]);
    return P;
  }

 private:
  // The module's own naming, and which of its two sources gave the name:
  // the fixed area map and AREA_NAME_TABLE have no address in common.
  void NameTheArea(AreaPlan &P) const {
    ROM_AREA Record{};
    Record.Guid = P.Area.Guid;
    Record.Address = P.Area.Address;
    Record.Offset = P.Area.Offset;
    Record.Size = P.Area.Size;
    BOOLEAN SecondHalf = FALSE;
    NameArea(&Record, P.Name.data(), &SecondHalf);
    P.SecondHalf = SecondHalf != FALSE;
    if (std::all_of(P.Name.begin(), P.Name.end(), [](char C) { return C == 0; })) {
      P.NameSource = AreaNameSource::None;
      return;
    }
    P.NameSource = AreaNameSource::FixedMap;
    for (const AREA_NAME_ENTRY *Row = AREA_NAME_TABLE; Row->Name != nullptr; Row++) {
      if (Row->Address == static_cast<uint32_t>(P.Area.Address)) P.NameSource = AreaNameSource::NameTable;
    }
  }

  std::optional<size_t> FindComponent(const NameBytes &Name, size_t AreaIndex) {
    for (size_t Entry = 0; Entry < Components.size(); Entry++) {
      if (!KnownExtObb && NameIs(Components[Entry].Name, "ExtOBB")) {
        KnownExtObb = Entry;
        NotedBy = AreaIndex;
      }
      if (Components[Entry].Name == Name) return Entry;
    }
    return std::nullopt;
  }

  std::optional<uint32_t> Read32(uint32_t FlashOffset) const {
    if (!InImage(FlashOffset, 4)) return std::nullopt;
    return ReadU32(Image, FlashOffset);
  }

  bool VolumeAt(uint32_t FlashOffset) const {
    return Read32(FlashOffset + kFvSignatureOffset) == kFvSignature;
  }

  std::optional<size_t> FindTarget(uint64_t Address, const EFI_GUID &Guid) const {
    for (size_t Index = 0; Index < Areas.size(); Index++) {
      if (Areas[Index].Address == Address || std::memcmp(&Areas[Index].Guid, &Guid, sizeof(Guid)) == 0)
        return Index;
    }
    return std::nullopt;
  }

  static void Fail(AreaPlan &P, AreaProblem Problem) {
    P.Problems.push_back(Problem);
    if (!EFI_ERROR(P.Status)) P.Status = ProblemStatus(Problem);
  }

  static void Copy(AreaPlan &P, CopyKind Kind, uint64_t LayoutOffset, uint32_t FlashOffset, uint32_t Length,
                   std::optional<size_t> Target = std::nullopt) {
    if (Length == 0) return;
    PlannedCopy C{Kind, LayoutOffset, FlashOffset, Length, Target, CopyFate::Made, {}};
    if (!InImage(FlashOffset, Length)) {
      C.Fate = CopyFate::OutsideImage;
    } else if (Length > LAYOUT_IMAGE_SIZE || LayoutOffset > LAYOUT_IMAGE_SIZE - Length) {
      C.Fate = CopyFate::OutsideLayoutImage;
    }
    if (C.Fate != CopyFate::Made) Fail(P, AreaProblem::CopyRefused);
    P.Copies.push_back(C);
  }

  void CopyToTarget(AreaPlan &P, CopyKind Kind, std::optional<size_t> Target, uint32_t FlashOffset,
                    uint32_t Length) const {
    if (Length == 0) return;
    if (!Target) {
      Fail(P, AreaProblem::TargetMissing);
      return;
    }
    Copy(P, Kind, Areas[*Target].Offset, FlashOffset, Length, Target);
  }

  // FALSE when the first volume is longer than the IBB: nothing more is done.
  bool SplitIbb(AreaPlan &P, const PublishedComponent &Entry, uint32_t Source, uint32_t &Length) const {
    if (VolumeAt(Source)) {
      if (std::optional<uint32_t> Volume = Read32(Source + kFvLengthOffset)) {
        Length = *Volume;
        P.IbbVolumeLength = *Volume;
      }
    }
    if (Length > Entry.Size) {
      Fail(P, AreaProblem::IbbVolumeTooLong);
      return false;
    }
    CopyToTarget(P, CopyKind::IbbTail, FindTarget(kIbbTailAreaAddress, IbbTailAreaGuid), Source + Length,
                 Entry.Size - Length);
    return true;
  }

  void SplitIbbl(AreaPlan &P, const PublishedComponent &Entry, uint32_t &Source, uint32_t &Length) const {
    std::optional<uint32_t> First = Read32(Source + kFvLengthOffset);
    if (!First) return;
    uint32_t Second = Source + *First;
    if (!VolumeAt(Second) || Read32(Second + kFvLengthOffset) != kIbblVolumeLength ||
        Read32(Second + kFvLengthHighOffset) != 0u) {
      return;
    }
    Source = Second;
    Length = kIbblVolumeLength;
    P.IbblVolumeAt = Second;
    uint32_t Head = Entry.Size - kIbblVolumeLength;
    CopyToTarget(P, CopyKind::IbblHead, FindTarget(kIbblHeadAreaAddress, IbblHeadAreaGuid), Second - Head,
                 Head);
  }

  void CopyArea(AreaPlan &P, uint32_t Source, uint32_t Length) const {
    P.TakenLength = Length;
    if (P.Area.Size == Length) {
      Copy(P, CopyKind::Area, P.Area.Offset, Source, Length);
      return;
    }
    if (!KnownExtObb) {
      Fail(P, AreaProblem::LengthMismatch);
      return;
    }
    const PublishedComponent &ExtObb = Components[*KnownExtObb];
    Copy(P, CopyKind::Area, P.Area.Offset, Source, Length);
    Copy(P, CopyKind::ExtObbAppend, uint64_t{P.Area.Offset} + Length, ExtObb.FlashOffset, ExtObb.Size);
  }

  void PlanCopies(AreaPlan &P, const PublishedComponent &Entry) const {
    uint32_t Source = Entry.FlashOffset;
    uint32_t Length = Entry.Size;
    if (NameIs(Entry.Name, "NvStorage")) {
      Length = Entry.Size >> 1;
      if (P.SecondHalf) Source += kNvStorageSecondHalf;
    } else if (NameIs(Entry.Name, "IBB")) {
      if (!SplitIbb(P, Entry, Source, Length)) return;
    } else if (NameIs(Entry.Name, "IBBL")) {
      SplitIbbl(P, Entry, Source, Length);
    }
    CopyArea(P, Source, Length);
  }

  ImageSpan Image;
  const std::vector<PublishedComponent> &Components;
  const std::vector<RomAreaRecord> &Areas;
  std::optional<size_t> KnownExtObb;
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
    case AreaProblem::TargetMissing:
      return EFI_NOT_FOUND;
    case AreaProblem::CopyRefused:
    case AreaProblem::IbbVolumeTooLong:
      return EFI_ACCESS_DENIED;
  }
  return EFI_SUCCESS;
}

LayoutPlan PlanLayoutImage(ImageSpan Image, const std::vector<PublishedComponent> &Components,
                           const std::vector<RomAreaRecord> &Areas) {
  LayoutPlan Plan;
  Planner Worker(Image, Components, Areas);
  for (size_t Index = 0; Index < Areas.size(); Index++) {
    AreaPlan &Area = Plan.Areas.emplace_back(Worker.PlanArea(Index));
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
