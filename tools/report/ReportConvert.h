// SPDX-License-Identifier: BSD-2-Clause-Patent
// The reports of `convert`: the inspection's parts with the area plan's
// outcome in the layout image written, the header block, and the
// conversion's status and steps. JSON: the keys of inspect (components as
// the conversion published them) plus status (the 32-bit EFI status),
// status_name, failed_step, steps, header_block, capsule and output.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <ostream>
#include <string>

#include "Conversion.h"

namespace capsuleprep {

// Output: the file written, empty when nothing was.
void WriteConvertText(std::ostream &Out, const Conversion &C, const std::string &Output);
nlohmann::ordered_json ConvertJson(const Conversion &C, const std::string &Output);

// Parts that `boot` shares.
void WriteConversionStatusText(std::ostream &Out, const Inspection &Found, const ConversionSteps &Steps,
                               EFI_STATUS Status);
nlohmann::ordered_json StepsJson(const ConversionSteps &Steps);

}  // namespace capsuleprep
