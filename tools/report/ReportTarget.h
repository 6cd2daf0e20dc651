// SPDX-License-Identifier: BSD-2-Clause-Patent
// What `boot --target ovmf` adds to the boot's report: one line saying
// that the real core agrees with the host machine, or which fields differ
// (each then on a line of its own); in JSON the key "target": the
// platform, both end states, the differences and whether they agree.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <ostream>
#include <vector>

#include "TargetCompare.h"

namespace capsuleprep {

void WriteTargetText(std::ostream &Out, const std::vector<TargetDifference> &Differences, double Seconds);
nlohmann::ordered_json TargetJson(nlohmann::ordered_json HostEnd, nlohmann::ordered_json TargetEnd,
                                  const std::vector<TargetDifference> &Differences, double Seconds);

// "boot_mode, components": the fields that differ, for the failure's line.
std::string DifferingFields(const std::vector<TargetDifference> &Differences);

}  // namespace capsuleprep
