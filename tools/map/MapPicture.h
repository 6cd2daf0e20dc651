// SPDX-License-Identifier: BSD-2-Clause-Patent
// The picture of `map`: the flash image (descriptor, both boot partitions
// with their tables and directories, each component of the module's
// table, the firmware volumes, the ExtOBB) beside the layout image the
// conversion assembles (each area at its offset, filled with the colour of
// the component its bytes come from: the NvStorage halves, the IBB tail and
// IBBL head, the ExtOBB append; unnamed areas grey), a line from each copy
// to its source, and the findings marked on their areas and listed below.
#pragma once

#include <string>
#include <vector>

#include "Comparison.h"
#include "Findings.h"
#include "Inspection.h"

namespace capsuleprep {

// The whole SVG document.
// Changes, when given, are those from an old image to this one (map --diff).
std::string DrawMap(const Inspection &Found, const std::vector<Finding> &Findings,
                    const Comparison *Changes = nullptr);

}  // namespace capsuleprep
