// SPDX-License-Identifier: BSD-2-Clause-Patent
// The reports of `inspect`, which `convert` and `boot` build on: the human
// one, free-form and aligned, and the JSON one, whose keys are a contract
// (image_address, fixed_layout, bios_region_register, components,
// rom_areas) with extra keys beside them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <ostream>

#include "Inspection.h"
#include "PlanCheck.h"

namespace capsuleprep {

void WriteInspectText(std::ostream &Out, const Inspection &Found);
// Outcome, when given, is how the module's layout image compares with the
// plan; the areas then carry as_planned.
nlohmann::ordered_json InspectJson(const Inspection &Found, const PlanOutcome *Outcome = nullptr);

// Parts of the human report, each in its own file.
void WriteImageText(std::ostream &Out, const Inspection &Found);
void WritePlatformText(std::ostream &Out, const Inspection &Found);
void WriteBootPartitionText(std::ostream &Out, const BootPartitionView &Partition);
void WriteComponentTableText(std::ostream &Out, const Inspection &Found);
void WriteComponentRows(std::ostream &Out, const std::vector<PublishedComponent> &Components);
void WriteRomLayoutText(std::ostream &Out, const Inspection &Found);
void WriteAreaPlanText(std::ostream &Out, const Inspection &Found, const PlanOutcome *Outcome = nullptr);
void WriteHeaderBlockText(std::ostream &Out, const Inspection &Found);

// Parts of the JSON report.
nlohmann::ordered_json ComponentsJson(const std::vector<PublishedComponent> &Components);
nlohmann::ordered_json RomAreasJson(const Inspection &Found, const PlanOutcome *Outcome);
nlohmann::ordered_json RomLayoutJson(const Inspection &Found);
const char *AreaProblemName(AreaProblem Problem);
const char *AreaOutcomeName(const AreaPlan &Plan);  // "copied", "skipped" or the first problem
const char *HeaderBlockFateName(HeaderBlockFate Fate);

}  // namespace capsuleprep
