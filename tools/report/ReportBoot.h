// SPDX-License-Identifier: BSD-2-Clause-Patent
// The reports of `boot`. Human: the capsule and the platform, the boot mode,
// the update-state records, the capsule HOB before and after, the
// component table the boot published, the ROM layout and the area plan
// with its outcome in the capsule's layout image, the conversion's status,
// the image-address HOB before and after. JSON: the keys of inspect (for
// the capsule's flash image where the boot has it, components as the boot
// published them) plus status, status_name, boot_mode, update_state
// (phase, capsule_image_size, image_base, header_size of the first
// record), capsule_hob (base_address, length, at the end of PEI) and
// image_address_hob (after; null when absent), and beside them the rest:
// refused (the rule a capsule the module refused breaks, else null; status
// and status_name are null then), cmos_marker, flash_controller (command
// before, command and status at the end).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <ostream>
#include <string>

#include "Boot.h"

namespace capsuleprep {

// Output: the file written, empty when nothing was.
void WriteBootText(std::ostream &Out, const Boot &B, const std::string &Output);
nlohmann::ordered_json BootJson(const Boot &B, const std::string &Output);

// The end state alone, as the report's keys name it: boot_mode,
// update_states, capsule_hob, image_address_hob, components, converted,
// refused, status, flash_controller.
nlohmann::ordered_json EndStateJson(const Boot &B);

}  // namespace capsuleprep
