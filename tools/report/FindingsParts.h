// SPDX-License-Identifier: BSD-2-Clause-Patent
// The pieces the findings are gathered from, each in its own file.
#pragma once

#include <string>
#include <vector>

#include "Findings.h"

namespace capsuleprep {

// "area 4 (\"OBB\" at 0xFFA00000)"
std::string AreaLabel(const AreaPlan &P);

void AddComponentFindings(const Inspection &Found, std::vector<Finding> &Findings);
void AddRomLayoutFindings(const Inspection &Found, std::vector<Finding> &Findings);
void AddAreaFindings(const Inspection &Found, std::vector<Finding> &Findings);
void AddHeaderBlockFindings(const Inspection &Found, std::vector<Finding> &Findings);

}  // namespace capsuleprep
