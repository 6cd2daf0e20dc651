// The reports of `inspect`: the human one, free-form and aligned, and the
// JSON one, whose keys are a contract (image_address, fixed_layout,
// bios_region_register, components, rom_areas) with extra keys beside them.
#pragma once

#include <nlohmann/json.hpp>

#include <ostream>

#include "Inspection.h"

namespace capsuleprep {

void WriteInspectText(std::ostream &Out, const Inspection &Found);
nlohmann::ordered_json InspectJson(const Inspection &Found);

// Parts of the human report, each in its own file.
void WriteBootPartitionText(std::ostream &Out, const BootPartitionView &Partition);
void WriteComponentTableText(std::ostream &Out, const Inspection &Found);

}  // namespace capsuleprep
