// SPDX-License-Identifier: BSD-2-Clause-Patent
// Matching the ROM areas and the components of two conversions, and what
// became of the bytes: which differ, and where the new layout image's bytes
// came from (the last copy that wrote them, or the header block placed
// after the assembly).
#include <algorithm>
#include <cstring>

#include "Comparison.h"
#include "HeaderBlock.h"
#include "ModuleRecords.h"

namespace capsuleprep {
namespace {

// One stretch of the layout image and what wrote it last.
struct Segment {
  uint64_t Start = 0;
  uint64_t End = 0;
  SourceKind Kind = SourceKind::Unwritten;
  NameBytes Component{};
};

struct Piece {
  uint64_t Start = 0;
  uint64_t End = 0;
  SourceKind Kind = SourceKind::Component;
  NameBytes Component{};
};

// What the conversion wrote into its layout image, in the order written.
std::vector<Piece> WrittenPieces(const Conversion &C) {
  std::vector<Piece> Pieces;
  const Inspection &F = C.Found;
  if (!F.Plan || !F.Run.Components) return Pieces;
  const std::vector<PublishedComponent> &Table = *F.Run.Components;
  for (const AreaPlan &P : F.Plan->Areas) {
    for (const PlannedCopy &Copy : P.Copies) {
      if (Copy.Fate != CopyFate::Made) continue;
      std::optional<size_t> From = Copy.Kind == CopyKind::ExtObbAppend ? P.KnownExtObb : P.Component;
      Piece Written{Copy.LayoutOffset, Copy.LayoutOffset + Copy.Length, SourceKind::Component, {}};
      if (From && *From < Table.size()) Written.Component = Table[*From].Name;
      Pieces.push_back(Written);
    }
  }
  const std::optional<HeaderBlockPlan> &Block = F.HeaderBlock;
  if (Block && Block->File && C.Steps.HeaderBlock == EFI_SUCCESS) {
    uint64_t At = uint64_t{*Block->File} + HEADER_BLOCK_DATA_OFFSET;
    Pieces.push_back({At, At + HEADER_BLOCK_SIZE, SourceKind::HeaderBlock, {}});
  }
  return Pieces;
}

// The layout image cut where any piece begins or ends, each stretch owned
// by the last piece over it.
std::vector<Segment> SourceSegments(const Conversion &C) {
  std::vector<Piece> Pieces = WrittenPieces(C);
  std::vector<uint64_t> Cuts = {0, LAYOUT_IMAGE_SIZE};
  for (const Piece &P : Pieces) {
    Cuts.push_back(std::min<uint64_t>(P.Start, LAYOUT_IMAGE_SIZE));
    Cuts.push_back(std::min<uint64_t>(P.End, LAYOUT_IMAGE_SIZE));
  }
  std::sort(Cuts.begin(), Cuts.end());
  Cuts.erase(std::unique(Cuts.begin(), Cuts.end()), Cuts.end());
  std::vector<Segment> Segments;
  for (size_t Index = 0; Index + 1 < Cuts.size(); Index++) {
    Segment S{Cuts[Index], Cuts[Index + 1], SourceKind::Unwritten, {}};
    auto Last = std::find_if(Pieces.rbegin(), Pieces.rend(),
                             [&](const Piece &P) { return P.Start <= S.Start && S.Start < P.End; });
    if (Last != Pieces.rend()) {
      S.Kind = Last->Kind;
      S.Component = Last->Component;
    }
    Segments.push_back(S);
  }
  return Segments;
}

void CountSource(std::vector<ByteSource> &Sources, const Segment &S) {
  for (ByteSource &Known : Sources) {
    if (Known.Kind == S.Kind && Known.Component == S.Component) {
      Known.Count++;
      return;
    }
  }
  Sources.push_back({S.Kind, S.Component, 1});
}

std::span<const uint8_t> Clamped(std::span<const uint8_t> Bytes, uint64_t Offset, uint64_t Length) {
  if (Offset >= Bytes.size()) return {};
  return Bytes.subspan(Offset, std::min<uint64_t>(Length, Bytes.size() - Offset));
}

// The bytes of the old area's range and the new one's that differ, from
// each range's first byte, and where the new layout image's bytes came
// from; offsets are the new layout image's.
void CompareAreaBytes(AreaComparison &A, const Conversion &Old, const Conversion &New,
                      const std::vector<Segment> &Segments) {
  uint64_t Length = std::min(A.Old->Size, A.New->Size);
  std::span<const uint8_t> From = Clamped(Old.Steps.LayoutImage, A.Old->Offset, Length);
  std::span<const uint8_t> To = Clamped(New.Steps.LayoutImage, A.New->Offset, Length);
  size_t Common = std::min(From.size(), To.size());
  auto Segment = Segments.begin();
  for (size_t Index = 0; Index < Common; Index++) {
    if (From[Index] == To[Index]) continue;
    uint64_t At = A.New->Offset + Index;
    if (A.Bytes.Count++ == 0) A.Bytes.First = At;
    A.Bytes.Last = At;
    while (Segment != Segments.end() && Segment->End <= At) ++Segment;
    if (Segment != Segments.end()) CountSource(A.Sources, *Segment);
  }
}

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

const std::vector<RomAreaRecord> &AreasOf(const Conversion &C) { return C.Found.Layout.Areas; }

// For each new area, the old area it matches: the first one not yet
// matched with its GUID, else the first one not yet matched at its address.
std::vector<std::pair<std::optional<size_t>, AreaMatch>> MatchAreas(const std::vector<RomAreaRecord> &Old,
                                                                    const std::vector<RomAreaRecord> &New) {
  std::vector<std::pair<std::optional<size_t>, AreaMatch>> Match(New.size(), {std::nullopt, AreaMatch::Guid});
  std::vector<bool> Taken(Old.size(), false);
  auto MatchBy = [&](AreaMatch By, auto Same) {
    for (size_t N = 0; N < New.size(); N++) {
      if (Match[N].first) continue;
      for (size_t O = 0; O < Old.size(); O++) {
        if (Taken[O] || !Same(Old[O], New[N])) continue;
        Match[N] = {O, By};
        Taken[O] = true;
        break;
      }
    }
  };
  MatchBy(AreaMatch::Guid, [](const RomAreaRecord &A, const RomAreaRecord &B) { return SameGuid(A.Guid, B.Guid); });
  MatchBy(AreaMatch::Address, [](const RomAreaRecord &A, const RomAreaRecord &B) { return A.Address == B.Address; });
  return Match;
}

std::string NameText(const NameBytes &Name) { return std::string(Name.data(), strnlen(Name.data(), Name.size())); }

}  // namespace

ByteDifference DifferingBytes(std::span<const uint8_t> A, std::span<const uint8_t> B, uint64_t Base) {
  ByteDifference D;
  size_t Common = std::min(A.size(), B.size());
  for (size_t Index = 0; Index < Common; Index++) {
    if (A[Index] == B[Index]) continue;
    if (D.Count++ == 0) D.First = Base + Index;
    D.Last = Base + Index;
  }
  return D;
}

std::vector<AreaComparison> CompareAreas(const Conversion &Old, const Conversion &New) {
  const std::vector<RomAreaRecord> &OldAreas = AreasOf(Old);
  const std::vector<RomAreaRecord> &NewAreas = AreasOf(New);
  std::vector<Segment> Segments = SourceSegments(New);
  std::vector<AreaComparison> List;
  std::vector<bool> Matched(OldAreas.size(), false);
  auto Match = MatchAreas(OldAreas, NewAreas);
  for (size_t N = 0; N < NewAreas.size(); N++) {
    AreaComparison A;
    A.NewIndex = N;
    A.New = NewAreas[N];
    if (!Match[N].first) {
      A.Change = AreaChange::OnlyNew;
      List.push_back(A);
      continue;
    }
    A.OldIndex = Match[N].first;
    A.Old = OldAreas[*A.OldIndex];
    A.MatchedBy = Match[N].second;
    Matched[*A.OldIndex] = true;
    CompareAreaBytes(A, Old, New, Segments);
    bool Moved = A.Old->Offset != A.New->Offset || A.Old->Size != A.New->Size || A.Old->Address != A.New->Address;
    A.Change = Moved ? AreaChange::Moved : A.Bytes.Count != 0 ? AreaChange::Changed : AreaChange::Same;
    List.push_back(A);
  }
  for (size_t O = 0; O < OldAreas.size(); O++) {
    if (Matched[O]) continue;
    AreaComparison A;
    A.Change = AreaChange::OnlyOld;
    A.OldIndex = O;
    A.Old = OldAreas[O];
    List.push_back(A);
  }
  return List;
}

std::vector<ComponentComparison> CompareComponents(const Conversion &Old, const Conversion &New) {
  static const std::vector<PublishedComponent> None;
  const std::vector<PublishedComponent> &OldTable = Old.Found.Run.Components.value_or(None);
  const std::vector<PublishedComponent> &NewTable = New.Found.Run.Components.value_or(None);
  std::vector<bool> Taken(OldTable.size(), false);
  std::vector<ComponentComparison> List;
  for (const PublishedComponent &Entry : NewTable) {
    ComponentComparison C;
    C.New = Entry;
    for (size_t O = 0; O < OldTable.size(); O++) {
      if (Taken[O] || NameText(OldTable[O].Name) != NameText(Entry.Name)) continue;
      Taken[O] = true;
      C.Old = OldTable[O];
      break;
    }
    if (C.Old) {
      C.Moved = C.Old->FlashOffset != Entry.FlashOffset || C.Old->Address != Entry.Address;
      C.Resized = C.Old->Size != Entry.Size;
      uint64_t Length = std::min(C.Old->Size, Entry.Size);
      C.DifferingBytes = DifferingBytes(Clamped(Old.Found.Image.View(), C.Old->FlashOffset, Length),
                                        Clamped(New.Found.Image.View(), Entry.FlashOffset, Length))
                             .Count;
    }
    List.push_back(C);
  }
  for (size_t O = 0; O < OldTable.size(); O++) {
    if (!Taken[O]) List.push_back({OldTable[O], std::nullopt});
  }
  return List;
}

const char *AreaChangeName(AreaChange Change) {
  switch (Change) {
    case AreaChange::Same:
      return "same";
    case AreaChange::Changed:
      return "changed";
    case AreaChange::Moved:
      return "moved";
    case AreaChange::OnlyOld:
      return "only_old";
    case AreaChange::OnlyNew:
      return "only_new";
  }
  return "";
}

}  // namespace capsuleprep
