// SPDX-License-Identifier: BSD-2-Clause-Patent
// Comparing two conversions: the facts of each, the findings only one has,
// and the layout images, flash images and combined bodies byte for byte.
#include "Comparison.h"

#include <algorithm>

#include "LayoutCapsule.h"

namespace capsuleprep {
namespace {

ConversionFacts FactsOf(const Conversion &C) {
  ConversionFacts F;
  F.Path = C.Found.Image.Path;
  F.Status = C.Result.Status;
  F.FailedStep = C.Steps.Failed;
  F.Settings = C.Found.Settings;
  const auto &Table = C.Found.Run.Components;
  if (Table && std::any_of(Table->begin(), Table->end(),
                           [](const PublishedComponent &E) { return NameIs(E.Name, "ExtOBB"); }))
    F.ExtObbBoundary = ExtendedObbBoundary(C.Found);
  F.HeaderBlock = C.Found.HeaderBlock;
  F.HeaderBlockStatus = C.Steps.HeaderBlock;
  F.HasLayoutImage = !C.Steps.LayoutImage.empty();
  F.HasCombinedBody = !C.Result.Capsule.empty();
  return F;
}

bool SamePlace(const std::optional<HeaderBlockPlan> &A, const std::optional<HeaderBlockPlan> &B) {
  if (!A || !B) return !A && !B;
  return A->End == B->End && A->BlockFlashOffset == B->BlockFlashOffset && A->File == B->File &&
         A->Fate == B->Fate;
}

bool SameFinding(const Finding &A, const Finding &B) {
  return A.Level == B.Level && A.Code == B.Code && A.Text == B.Text;
}

// The findings of Of that Other lacks, each taken once per time it is found.
std::vector<Finding> FindingsOnlyIn(const std::vector<Finding> &Of, const std::vector<Finding> &Other) {
  std::vector<bool> Taken(Other.size(), false);
  std::vector<Finding> Only;
  for (const Finding &F : Of) {
    bool Found = false;
    for (size_t Index = 0; Index < Other.size() && !Found; Index++) {
      if (Taken[Index] || !SameFinding(F, Other[Index])) continue;
      Taken[Index] = Found = true;
    }
    if (!Found) Only.push_back(F);
  }
  return Only;
}

std::span<const uint8_t> Body(const Conversion &C) {
  return std::span<const uint8_t>(C.Result.Capsule).subspan(kLayoutCapsuleHeaderSize);
}

}  // namespace

Comparison CompareConversions(const Conversion &Old, const Conversion &New) {
  Comparison R;
  R.Old = FactsOf(Old);
  R.New = FactsOf(New);
  R.Areas = CompareAreas(Old, New);
  R.Components = CompareComponents(Old, New);
  std::vector<Finding> OldFindings = FindConversionFindings(Old);
  std::vector<Finding> NewFindings = FindConversionFindings(New);
  R.OnlyOld = FindingsOnlyIn(OldFindings, NewFindings);
  R.OnlyNew = FindingsOnlyIn(NewFindings, OldFindings);
  R.HeaderBlockSame = SamePlace(R.Old.HeaderBlock, R.New.HeaderBlock) &&
                      R.Old.HeaderBlockStatus == R.New.HeaderBlockStatus;
  if (R.Old.HasLayoutImage && R.New.HasLayoutImage)
    R.LayoutImage = DifferingBytes(Old.Steps.LayoutImage, New.Steps.LayoutImage);
  R.Image = DifferingBytes(Old.Found.Image.View(), New.Found.Image.View());
  if (R.Old.HasCombinedBody && R.New.HasCombinedBody) R.CombinedBody = DifferingBytes(Body(Old), Body(New));
  R.LayoutImageEqual = R.Old.HasLayoutImage == R.New.HasLayoutImage && (!R.LayoutImage || R.LayoutImage->Count == 0);
  R.CombinedBodyEqual =
      R.Old.HasCombinedBody == R.New.HasCombinedBody && (!R.CombinedBody || R.CombinedBody->Count == 0);
  R.Equal = R.LayoutImageEqual && R.CombinedBodyEqual && R.Image.Count == 0;
  return R;
}

}  // namespace capsuleprep
