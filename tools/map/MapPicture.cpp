// SPDX-License-Identifier: BSD-2-Clause-Patent
// Putting the map together: the title and column heads, the two columns,
// the labels beside them, and the findings listed below.
#include "MapPicture.h"

#include <algorithm>
#include <array>
#include <functional>

#include "HexFormat.h"
#include "MapGeometry.h"
#include "MapParts.h"
#include "StatusName.h"

namespace capsuleprep {
namespace map {
namespace {

constexpr double kLabelStep = 13;
constexpr size_t kMostListed = 40;

struct Known {
  const char *Name;
  const char *Colour;
};

constexpr std::array<Known, 9> kKnownColours = {{{"IBBL", "#1F77B4"},
                                                 {"IBB", "#FF7F0E"},
                                                 {"IBBR", "#2CA02C"},
                                                 {"OBB", "#9467BD"},
                                                 {"ExtOBB", "#E377C2"},
                                                 {"NvStorage", "#17BECF"},
                                                 {"FSPS", "#BCBD22"},
                                                 {"FVROMHOLE", "#8C564B"},
                                                 {"BPM", "#7F7F7F"}}};
constexpr std::array<const char *, 6> kOtherColours = {"#AEC7E8", "#FFBB78", "#98DF8A",
                                                       "#C5B0D5", "#C49C94", "#DBDB8D"};

void DrawHeads(Svg &Picture, const Inspection &Found, const std::vector<Finding> &Findings) {
  std::string Status = Found.Plan ? "the assembly returns " + StatusName(Found.Plan->Status)
                                  : std::string("no area plan: the ROM layout was not found");
  Picture.Text(20, 24, "capsuleprep map: " + Found.Image.Path, "font-size=\"15\" font-weight=\"bold\"");
  Picture.Text(20, 44,
               Status + "; " + std::to_string(CountOf(Findings, Severity::Problem)) + " problem(s), " +
                   std::to_string(CountOf(Findings, Severity::Warning)) + " warning(s)",
               "font-size=\"12\"");
  Picture.Text(kFlashX, kBarTop - 12, "flash image, 16 MB (1 px = 16 KB)", "font-weight=\"bold\"");
  Picture.Text(kLayoutX, kBarTop - 12, "layout image, 0x680000 bytes (1 px = 6.5 KB)",
               "font-weight=\"bold\"");
  Picture.Text(kFlashX, kBarTop + kBarHeight + 14, Hex(kFlashBytes, 6));
  Picture.Text(kFlashX, kBarTop - 2, "0x000000", "font-size=\"9\"");
  Picture.Text(kLayoutX, kBarTop + kBarHeight + 14, Hex(kLayoutBytes, 6));
  Picture.Text(kLayoutX, kBarTop - 2, "0x000000", "font-size=\"9\"");
}

double ListFindings(Svg &Picture, const std::vector<Finding> &Findings, double Y) {
  for (size_t Index = 0; Index < Findings.size() && Index < kMostListed; Index++) {
    const Finding &F = Findings[Index];
    bool Problem = F.Level == Severity::Problem;
    Picture.Text(20, Y, std::string(Problem ? "problem: " : "warning: ") + F.Text,
                 std::string("fill=\"") + (Problem ? kProblem : "#8A6D00") + "\"");
    Y += 15;
  }
  if (Findings.size() > kMostListed) {
    Picture.Text(20, Y, "... and " + std::to_string(Findings.size() - kMostListed) + " more");
    Y += 15;
  }
  return Y;
}

}  // namespace

std::string ComponentColour(const NameBytes &Name) {
  for (const Known &K : kKnownColours) {
    if (NameIs(Name, K.Name)) return K.Colour;
  }
  std::string Text(Name.begin(), std::find(Name.begin(), Name.end(), '\0'));
  return kOtherColours[std::hash<std::string>{}(Text) % kOtherColours.size()];
}

double PlaceLabels(Svg &Picture, std::vector<Label> Labels, double FromX, double X, LabelSide Side) {
  std::stable_sort(Labels.begin(), Labels.end(), [](const Label &A, const Label &B) { return A.Y < B.Y; });
  bool Left = Side == LabelSide::Left;
  double Next = kBarTop + 4;
  for (const Label &L : Labels) {
    double Y = std::max(L.Y + 4, Next);
    Picture.Line(FromX, L.Y, Left ? X + 4 : X - 4, Y - 4, "#888888", "stroke-width=\"0.5\"");
    Picture.Rect(Left ? X - 8 : X, Y - 9, 8, 8, L.Colour, "stroke=\"#333333\" stroke-width=\"0.5\"");
    if (Left) {
      Picture.Text(X - 12, Y, L.Text, "text-anchor=\"end\"");
    } else {
      Picture.Text(X + 12, Y, L.Text);
    }
    Next = Y + kLabelStep;
  }
  return Next;
}

}  // namespace map

std::string DrawMap(const Inspection &Found, const std::vector<Finding> &Findings, const Comparison *Changes) {
  using namespace map;
  Svg Picture;
  std::vector<Label> FlashLabels;
  std::vector<Label> LayoutLabels;
  DrawLayout(Picture, Found, Findings, LayoutLabels);
  DrawFlash(Picture, Found, FlashLabels);
  DrawHeads(Picture, Found, Findings);
  if (Changes) DrawChanges(Picture, *Changes);
  double Bottom =
      std::max({PlaceLabels(Picture, FlashLabels, kFlashX, kFlashLabelX, LabelSide::Left),
                PlaceLabels(Picture, LayoutLabels, kLayoutX + kLayoutWidth, kLayoutX + kLayoutWidth + 12,
                            LabelSide::Right),
                kOutsideY + 20});
  double End = ListFindings(Picture, Findings, Bottom + 20);
  return Picture.Finish(kWidth, static_cast<int>(End + 10));
}

}  // namespace capsuleprep
