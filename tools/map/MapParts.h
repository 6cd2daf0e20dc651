// SPDX-License-Identifier: BSD-2-Clause-Patent
// The parts of the map, each drawn by its own file, and the labels they
// leave for the picture to place beside the bars.
#pragma once

#include <string>
#include <vector>

#include "Comparison.h"
#include "Findings.h"
#include "Inspection.h"
#include "MapSvg.h"

namespace capsuleprep::map {

struct Label {
  double Y = 0;  // the point it names
  std::string Text;
  std::string Colour;
};

// The flash image's column; its labels go to Labels.
void DrawFlash(Svg &Picture, const Inspection &Found, std::vector<Label> &Labels);
// The layout image's column, the lines to the sources and the problem marks.
void DrawLayout(Svg &Picture, const Inspection &Found, const std::vector<Finding> &Findings,
                std::vector<Label> &Labels);
// map --diff: the bars beside what differs from the old image, and the line
// under the title that counts them.
void DrawChanges(Svg &Picture, const Comparison &Changes);
enum class LabelSide { Left, Right };

// Labels in a column at X, each at its point or just below the one before,
// with a leader line from FromX: on the Right they begin at X, on the Left
// they end there. Returns the lowest y used.
double PlaceLabels(Svg &Picture, std::vector<Label> Labels, double FromX, double X, LabelSide Side);

}  // namespace capsuleprep::map
