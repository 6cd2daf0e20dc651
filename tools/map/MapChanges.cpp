// SPDX-License-Identifier: BSD-2-Clause-Patent
// What `map --diff` adds to the new image's map: a change bar beside each
// area of the layout image that differs from the old image's (changed,
// moved or new) and beside each component of the flash image that was
// added, moved, resized or whose bytes changed; and a line under the title
// counting them, with the areas and components the new image no longer has.
#include <algorithm>

#include "HexFormat.h"
#include "MapGeometry.h"
#include "MapParts.h"

namespace capsuleprep::map {
namespace {

double MarkHeight(double Top, double Bottom) { return std::max(Bottom - Top, 1.0); }

void MarkAreas(Svg &Picture, const Comparison &Changes, size_t &Marked, size_t &Gone) {
  for (const AreaComparison &A : Changes.Areas) {
    if (A.Change == AreaChange::Same) continue;
    if (!A.New) {
      Gone++;
      continue;
    }
    Marked++;
    double Top = LayoutY(std::min<uint64_t>(A.New->Offset, kLayoutBytes));
    double Bottom = LayoutY(std::min<uint64_t>(uint64_t{A.New->Offset} + A.New->Size, kLayoutBytes));
    Picture.Rect(kLayoutChangeX, Top, kChangeWidth, MarkHeight(Top, Bottom), kChanged);
  }
}

void MarkComponents(Svg &Picture, const Comparison &Changes, size_t &Marked, size_t &Gone) {
  for (const ComponentComparison &C : Changes.Components) {
    if (C.Same()) continue;
    if (!C.New) {
      Gone++;
      continue;
    }
    Marked++;
    if (!InFlash(C.New->FlashOffset)) continue;
    double Top = FlashY(C.New->FlashOffset);
    double Bottom = FlashY(std::min<uint64_t>(uint64_t{C.New->FlashOffset} + C.New->Size, kFlashBytes));
    Picture.Rect(kFlashChangeX, Top, kChangeWidth, MarkHeight(Top, Bottom), kChanged);
  }
}

}  // namespace

void DrawChanges(Svg &Picture, const Comparison &Changes) {
  size_t Areas = 0, AreasGone = 0, Components = 0, ComponentsGone = 0;
  MarkAreas(Picture, Changes, Areas, AreasGone);
  MarkComponents(Picture, Changes, Components, ComponentsGone);
  std::string Line = "changes from " + Changes.Old.Path + " (magenta bars): " + std::to_string(Areas) +
                     " area(s) and " + std::to_string(Components) + " component(s) differ";
  if (AreasGone + ComponentsGone != 0)
    Line += "; no longer there: " + std::to_string(AreasGone) + " area(s), " + std::to_string(ComponentsGone) +
            " component(s)";
  if (Changes.Equal) Line += "; the layout images and combined bodies are equal";
  Picture.Text(20, 62, Line, std::string("font-size=\"12\" fill=\"") + kChanged + "\"");
}

}  // namespace capsuleprep::map
