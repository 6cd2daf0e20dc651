// SPDX-License-Identifier: BSD-2-Clause-Patent
// The human report of `diff`: each conversion's result, then only what
// differs (areas, components, the header block, findings), then the layout
// images, flash images and combined bodies, and a last line saying whether
// they are equal.
#include <algorithm>

#include "GuidText.h"
#include "HexFormat.h"
#include "Report.h"
#include "ReportDiff.h"
#include "StatusName.h"

namespace capsuleprep {
namespace {

void WriteConversion(std::ostream &Out, const char *Which, const ConversionFacts &F) {
  Out << Which << ": " << F.Path << ": conversion " << StatusName(F.Status);
  if (F.FailedStep) Out << " at the " << StepName(*F.FailedStep);
  Out << " (BIOS region register " << Hex(F.Settings.BiosRegionRegister, 8) << ", FullFlashImage PPI "
      << (F.Settings.FullFlashImagePpi ? "installed" : "absent") << ")\n";
}

std::string Boundary(const std::optional<uint32_t> &B) { return B ? Hex(*B, 6) : std::string("none"); }

std::string HeaderBlockText(const ConversionFacts &F) {
  if (!F.HeaderBlockStatus) return "not reached";
  std::string Text = StatusName(*F.HeaderBlockStatus);
  if (F.HeaderBlock) {
    Text += ", " + std::string(HeaderBlockFateName(F.HeaderBlock->Fate)) + ", block from flash " +
            Hex(F.HeaderBlock->BlockFlashOffset, 6);
    if (F.HeaderBlock->File) Text += ", file at layout " + Hex(*F.HeaderBlock->File, 6);
  }
  return Text;
}

void WritePlaces(std::ostream &Out, const Comparison &C) {
  if (C.Old.ExtObbBoundary != C.New.ExtObbBoundary)
    Out << "ExtOBB boundary: " << Boundary(C.Old.ExtObbBoundary) << " -> " << Boundary(C.New.ExtObbBoundary) << '\n';
  if (C.HeaderBlockSame) {
    Out << "header block: the same in both (" << HeaderBlockText(C.New) << ")\n";
  } else {
    Out << "header block: old " << HeaderBlockText(C.Old) << "; new " << HeaderBlockText(C.New) << '\n';
  }
}

std::string AreaName(const RomAreaRecord &A, size_t Index) {
  return "area " + std::to_string(Index) + " (" + GuidText(A.Guid) + ", " + Hex(A.Address, 8) + ")";
}

std::string Change(uint64_t Old, uint64_t New, int Digits) {
  return Old == New ? Hex(New, Digits) : Hex(Old, Digits) + " -> " + Hex(New, Digits);
}

std::string SourcesText(const std::vector<ByteSource> &Sources) {
  std::string Text;
  for (const ByteSource &S : Sources) {
    Text += Text.empty() ? "; from " : ", ";
    if (S.Kind == SourceKind::Component) Text += "\"" + NameForTerminal(S.Component) + "\"";
    if (S.Kind == SourceKind::HeaderBlock) Text += "the header block";
    if (S.Kind == SourceKind::Unwritten) Text += "no copy";
    Text += " (" + Hex(S.Count) + ")";
  }
  return Text;
}

std::string BytesText(const ByteDifference &D) {
  if (D.Count == 0) return "its bytes are the same";
  return Hex(D.Count) + " bytes differ, layout " + Hex(D.First, 6) + ".." + Hex(D.Last, 6);
}

// " address 0x... -> 0x..., size 0x... -> 0x...": what changed.
std::string Moves(const RomAreaRecord &Old, const RomAreaRecord &New) {
  std::string Text;
  auto Add = [&](const char *What, uint64_t From, uint64_t To, int Digits) {
    if (From != To) Text += std::string(Text.empty() ? " " : ", ") + What + " " + Change(From, To, Digits);
  };
  Add("address", Old.Address, New.Address, 8);
  Add("offset", Old.Offset, New.Offset, 6);
  Add("size", Old.Size, New.Size, 0);
  return Text;
}

void WriteArea(std::ostream &Out, const AreaComparison &A) {
  const RomAreaRecord &Either = A.New ? *A.New : *A.Old;
  Out << "  " << (A.NewIndex ? "" : "old ") << AreaName(Either, A.NewIndex ? *A.NewIndex : *A.OldIndex);
  if (A.OldIndex && A.NewIndex && *A.OldIndex != *A.NewIndex) Out << " (area " << *A.OldIndex << " in old)";
  if (A.MatchedBy == AreaMatch::Address) Out << " (matched by address)";
  switch (A.Change) {
    case AreaChange::Same:
      Out << ": the same, its GUID was " << GuidText(A.Old->Guid);
      break;
    case AreaChange::Changed:
      Out << ": changed: " << BytesText(A.Bytes) << SourcesText(A.Sources);
      break;
    case AreaChange::Moved:
      Out << ": moved:" << Moves(*A.Old, *A.New) << "; " << BytesText(A.Bytes) << SourcesText(A.Sources);
      break;
    case AreaChange::OnlyOld:
    case AreaChange::OnlyNew:
      Out << ": only in " << (A.Change == AreaChange::OnlyOld ? "old" : "new") << ": offset "
          << Hex(Either.Offset, 6) << ", size " << Hex(Either.Size);
      break;
  }
  Out << '\n';
}

size_t CountAreas(const Comparison &C, AreaChange Change) {
  return std::count_if(C.Areas.begin(), C.Areas.end(), [&](const AreaComparison &A) { return A.Change == Change; });
}

void WriteAreas(std::ostream &Out, const Comparison &C) {
  Out << "ROM areas: " << CountAreas(C, AreaChange::Same) << " same, " << CountAreas(C, AreaChange::Changed)
      << " changed, " << CountAreas(C, AreaChange::Moved) << " moved, " << CountAreas(C, AreaChange::OnlyOld)
      << " only in old, " << CountAreas(C, AreaChange::OnlyNew) << " only in new\n";
  for (const AreaComparison &A : C.Areas) {
    if (A.Change != AreaChange::Same || A.MatchedBy == AreaMatch::Address) WriteArea(Out, A);
  }
}

void WriteComponent(std::ostream &Out, const ComponentComparison &E) {
  const PublishedComponent &Either = E.New ? *E.New : *E.Old;
  Out << "  \"" << NameForTerminal(Either.Name) << "\": ";
  if (!E.Old || !E.New) {
    Out << (E.Old ? "removed" : "added") << ": flash " << Hex(Either.FlashOffset, 6) << ", size "
        << Hex(Either.Size) << '\n';
    return;
  }
  std::string Text;
  if (E.Moved) Text += "moved: flash " + Change(E.Old->FlashOffset, E.New->FlashOffset, 6) + "; ";
  if (E.Resized) Text += "resized: " + Change(E.Old->Size, E.New->Size, 0) + "; ";
  uint32_t Common = std::min(E.Old->Size, E.New->Size);
  if (E.DifferingBytes != 0)
    Text += "bytes changed: " + Hex(E.DifferingBytes) + " of the " + Hex(Common) + " both have differ";
  else
    Text += "the " + Hex(Common) + " bytes both have are the same";
  Out << Text << '\n';
}

void WriteComponents(std::ostream &Out, const Comparison &C) {
  size_t Same = 0, Added = 0, Removed = 0;
  for (const ComponentComparison &E : C.Components) {
    Same += E.Same();
    Added += !E.Old;
    Removed += !E.New;
  }
  Out << "components: " << Same << " same, " << C.Components.size() - Same - Added - Removed << " changed, "
      << Added << " added, " << Removed << " removed\n";
  for (const ComponentComparison &E : C.Components) {
    if (!E.Same()) WriteComponent(Out, E);
  }
}

void WriteFindings(std::ostream &Out, const char *Which, const std::vector<Finding> &Findings) {
  if (Findings.empty()) return;
  Out << "findings only in " << Which << ":\n";
  for (const Finding &F : Findings) Out << "  " << (F.Level == Severity::Problem ? "problem: " : "warning: ") << F.Text << '\n';
}

void WriteBytes(std::ostream &Out, const char *What, const std::optional<ByteDifference> &D, bool OldHas,
                bool NewHas) {
  Out << What << ": ";
  if (!OldHas || !NewHas) {
    Out << (OldHas == NewHas ? "neither conversion made one" : OldHas ? "only the old conversion made one"
                                                                       : "only the new conversion made one")
        << '\n';
  } else if (D->Count == 0) {
    Out << "equal\n";
  } else {
    Out << Hex(D->Count) << " bytes differ, " << Hex(D->First, 6) << ".." << Hex(D->Last, 6) << '\n';
  }
}

}  // namespace

void WriteDiffText(std::ostream &Out, const Comparison &C) {
  WriteConversion(Out, "old", C.Old);
  WriteConversion(Out, "new", C.New);
  WritePlaces(Out, C);
  WriteAreas(Out, C);
  WriteComponents(Out, C);
  WriteFindings(Out, "old", C.OnlyOld);
  WriteFindings(Out, "new", C.OnlyNew);
  WriteBytes(Out, "layout image", C.LayoutImage, C.Old.HasLayoutImage, C.New.HasLayoutImage);
  WriteBytes(Out, "flash image", C.Image, true, true);
  WriteBytes(Out, "combined body", C.CombinedBody, C.Old.HasCombinedBody, C.New.HasCombinedBody);
  Out << (C.Equal ? "the layout images and combined bodies are equal\n"
                  : "the layout images or combined bodies differ\n");
}

}  // namespace capsuleprep
