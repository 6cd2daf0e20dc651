// SPDX-License-Identifier: BSD-2-Clause-Patent
// The reports of `diff`: the human one, which names only what differs, and
// the JSON one, whose keys are a contract (ReportDiffJson.cpp lists them).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <ostream>

#include "Comparison.h"

namespace capsuleprep {

void WriteDiffText(std::ostream &Out, const Comparison &C);
nlohmann::ordered_json DiffJson(const Comparison &C);

}  // namespace capsuleprep
